// Flushing 500 queued sales to the development cloud: the queue in the
// till's encrypted database on the real SQL bridge (marlune-invoke, named by
// MARLUNE_INVOKE), the upload over a real socket to a cloud started here.
// Prints the time; target under 3 s. Checks no speed, but that the queue is
// empty afterwards.
import { afterAll, beforeAll, it } from "vitest";
import { spawn, type ChildProcess } from "node:child_process";
import { once } from "node:events";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Amplify } from "aws-amplify";
import { signIn, fetchAuthSession, signOut } from "aws-amplify/auth";
import { GraphqlError, setCloudTransport } from "../src/platform/cloud/client";
import { installBridgePipe, type BridgePipe } from "../src/platform/db/bridgePipe";
import { resetLocalDatabaseForTests } from "../src/platform/db/database";
import { enqueuePendingSale, flushPendingSales, listPendingSales } from "../src/checkout/pendingSales";
import { toSaleInputs } from "../src/checkout/saleInput";

const SALES = 500;
let cloud: ChildProcess;
let pipe: BridgePipe;
let home: string;

// The development cloud as its own process on a free port.
async function startCloud(): Promise<string> {
  const root = path.resolve(__dirname, "../../devcloud");
  cloud = spawn("node", [path.join(root, "server.js"), "--port", "0", "--seed", path.join(root, "seed/demo.json"), "--quiet"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  let out = "";
  while (!/listening on (http:\/\/127\.0\.0\.1:\d+)/.test(out)) {
    const [chunk] = (await once(cloud.stdout!, "data")) as [Buffer];
    out += chunk.toString();
  }
  return /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out)![1];
}

beforeAll(async () => {
  const base = await startCloud();
  Amplify.configure({
    Auth: { Cognito: { userPoolId: "eu-central-1_devcloud", userPoolClientId: "devcloudclient", userPoolEndpoint: `${base}/directory` } },
  });
  await signIn({ username: "demo@marlune.test", password: "Marlune-demo-1" });
  const token = (await fetchAuthSession()).tokens?.accessToken?.toString();
  setCloudTransport(async ({ query, variables }) => {
    const res = await fetch(`${base}/graphql`, {
      method: "POST",
      headers: { "content-type": "application/json", authorization: token ?? "" },
      body: JSON.stringify({ query, variables }),
    });
    const answer = (await res.json()) as { data?: Record<string, unknown>; errors?: { message?: string }[] };
    if (answer.errors?.length) throw new GraphqlError(answer.errors);
    return answer.data ?? {};
  });
  resetLocalDatabaseForTests();
  home = mkdtempSync(path.join(tmpdir(), "marlune-flush-bench-"));
  pipe = installBridgePipe(process.env.MARLUNE_INVOKE!, home);
});

afterAll(async () => {
  setCloudTransport(null);
  await signOut().catch(() => undefined);
  cloud.kill();
  await pipe?.close();
  rmSync(home, { recursive: true, force: true });
});

it.skipIf(!process.env.MARLUNE_INVOKE)(`flushes ${SALES} queued sales`, async () => {
  const line = {
    productID: "prod-espresso", productName: "Espresso beans 1 kg", categoryID: "cat-coffee", barcode: "3830001000011",
    productItem: "", quantity: 1, itemPrice: 18.5, total: 18.5, discount: 0, discountPrice: 0, soldAt: new Date().toISOString(),
  };
  for (let i = 0; i < SALES; i++) {
    await enqueuePendingSale({
      date: new Date(Date.now() + i), sales: toSaleInputs([line, line]), amountPaid: 37, amountGiven: 40, storeDebt: false,
      clientName: "", selectedClient: null, paymentMethod: "CASH", cashAmount: 37, cardAmount: 0, clientSaleId: `bench-${i}`,
    });
  }
  const t0 = performance.now();
  const result = await flushPendingSales();
  const ms = performance.now() - t0;
  const left = (await listPendingSales()).length;
  console.log(`flush of ${SALES} queued sales on the real SQL bridge: ${ms.toFixed(0)} ms (target < 3000 ms); result ${JSON.stringify(result)}; left ${left}`);
  if (left !== 0) throw new Error(`the flush left ${left} sales in the queue: ${JSON.stringify(result)}`);
});
