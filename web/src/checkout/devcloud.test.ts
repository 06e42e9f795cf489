// @vitest-environment node
// (Node's own fetch and AbortSignal: jsdom's signal is foreign to Node's fetch.)
// The identity adapter, the GraphQL client and the fiscal operations against
// the development cloud in this process: real SRP sign-in, real tokens.
import { spawn, type ChildProcess } from "node:child_process";
import { createServer, type AddressInfo } from "node:net";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { signIn } from "aws-amplify/auth";
import { configureCloud } from "../platform/cloud/configure";
import { cloudConfig, type CloudConfig } from "../platform/config";
import { loadTaxProfile, resolveAdminId, runFiscalOperation, verifyManagerPassword } from "../fiscal";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { registerSaleOnline } from "./cloudSale";
import { getSessionUser, isManagerSession, isWorkerSession, signOutAccount, verifyAccountPassword } from "../identity/session";

const devcloud = resolve(__dirname, "../../../devcloud");

let cloud: ChildProcess | undefined;
let base = "";
let config: CloudConfig;
let native: FakeNative;

/** Starts the development cloud on a free port; answers its port once it listens. */
function startCloud(): Promise<number> {
  return new Promise((done, fail) => {
    const child = spawn(process.execPath, ["server.js", "--port", "0", "--seed", "seed/demo.json"], {
      cwd: devcloud,
      stdio: ["ignore", "pipe", "inherit"],
    });
    cloud = child;
    let out = "";
    child.stdout?.on("data", (chunk: Buffer) => {
      out += chunk.toString();
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) done(Number(m[1]));
    });
    child.on("exit", (code) => fail(new Error(`the development cloud ended (${code}): ${out}`)));
  });
}

beforeAll(async () => {
  const port = await startCloud();
  base = `http://127.0.0.1:${port}`;
  config = {
    ...cloudConfig,
    directoryEndpoint: `${base}/directory`,
    graphqlUrl: `${base}/graphql`,
    pushUrl: `ws://127.0.0.1:${port}/push`,
    probeUrl: `${base}/probe`,
  };
  configureCloud(config);
  native = installFakeNative();
}, 60_000);

afterAll(async () => {
  native?.uninstall();
  cloud?.kill();
});

describe("against the development cloud", () => {
  it("signs in by SRP and reads the session, groups, business id and passwords", async () => {
    expect(await getSessionUser()).toHaveProperty("error");
    const result = await signIn({ username: "demo@marlune.test", password: "Marlune-demo-1" });
    expect(result.isSignedIn).toBe(true);

    const session = await getSessionUser();
    expect(session).toMatchObject({ attributes: { email: "demo@marlune.test" } });
    expect(await isManagerSession()).toBe(true);
    expect(await isWorkerSession("")).toEqual({ isWorker: false });
    expect(await resolveAdminId()).toMatch(/\S/);

    expect(await verifyAccountPassword("Marlune-demo-1")).toBe(true);
    expect(await verifyAccountPassword("wrong-password")).toBe(false);
    await expect(verifyManagerPassword("manager@marlune.test", "Manager-demo-1")).resolves.toBeUndefined();
    await expect(verifyManagerPassword("manager@marlune.test", "nope")).rejects.toMatchObject({ code: "InvalidCredentials" });

    const profile = await loadTaxProfile("biz");
    expect(profile).toBeTypeOf("object");
    await expect(runFiscalOperation("no.such.op")).rejects.toMatchObject({ code: "UnknownOperation" });
    // No log line carries a password.
    for (const line of native.logs) expect(line.message).not.toMatch(/Marlune-demo-1|wrong-password|Manager-demo-1|nope/);

    await signOutAccount();
    expect(await getSessionUser()).toHaveProperty("error");
  });
  it("a sale whose request gets no answer fails as the network's (the counter queues it); an error the cloud answers does not", async () => {
    await signIn({ username: "demo@marlune.test", password: "Marlune-demo-1" });
    const control = (route: string, body: unknown) =>
      fetch(`${base}/__control/${route}`, { method: "POST", body: JSON.stringify(body) }).then((r) => r.json());
    const line = { productID: "p-1", productName: "Espresso", categoryID: "", barcode: "1", productItem: "", quantity: 1, itemPrice: 2, total: 2, discount: 0, discountPrice: 0, soldAt: new Date().toISOString() };
    const sell = (id: string) => registerSaleOnline({ employeeId: "e-1", sales: [line], amountPaid: 2, amountGiven: 2, storeDebt: false, clientName: "", selectedClient: null, sellerName: "A B", clientSaleId: id });
    // A port nobody listens on: the cloud is down.
    const closed = await new Promise<number>((done) => {
      const srv = createServer().listen(0, "127.0.0.1", () => {
        const { port } = srv.address() as AddressInfo;
        srv.close(() => done(port));
      });
    });
    const cases: [string, () => Promise<unknown>, Record<string, unknown>][] = [
      ["the cloud drops the request", () => control("switch", { target: "graphql:registerSales", mode: "drop" }), { networkError: true }],
      ["the cloud is down", async () => configureCloud({ ...config, graphqlUrl: `http://127.0.0.1:${closed}/graphql` }), { networkError: true }],
      ["the cloud answers an error", () => control("switch", { target: "graphql:registerSales", mode: "error" }), { networkError: false }],
    ];
    try {
      for (const [what, arrange, expected] of cases) {
        await arrange();
        expect(await sell(`sale-${what}`), what).toMatchObject({ success: false, error: "WentWrong", ...expected });
        await control("switch", { target: "graphql:registerSales", mode: null });
        configureCloud(config);
      }
      expect(await sell("sale-online")).toMatchObject({ success: true, networkError: false });
    } finally {
      configureCloud(config);
      await signOutAccount();
    }
  }, 60_000);
});
