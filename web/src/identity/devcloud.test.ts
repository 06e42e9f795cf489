// @vitest-environment node
// (Node's own fetch and AbortSignal: jsdom's signal is foreign to Node's fetch.)
// The identity adapter, the GraphQL client and the fiscal operations against
// the development cloud in this process: real SRP sign-in, real tokens.
import { spawn, type ChildProcess } from "node:child_process";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { signIn } from "aws-amplify/auth";
import { configureCloud } from "../cloud/configure";
import { cloudConfig, type CloudConfig } from "../config";
import { loadTaxProfile, resolveAdminId, runFiscalOperation, verifyManagerPassword } from "../fiscal";
import { installFakeNative, type FakeNative } from "../native/testing";
import { getSessionUser, isManagerSession, isWorkerSession, signOutAccount, verifyAccountPassword } from "./session";

const devcloud = resolve(__dirname, "../../../devcloud");

let cloud: ChildProcess | undefined;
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
  const base = `http://127.0.0.1:${port}`;
  const config: CloudConfig = {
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
});
