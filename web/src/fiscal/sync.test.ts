import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import type { AtkReceipt } from "./types";
import { FiscalOutboxSync, sendCouponAndWait, startFiscalSyncSchedule, type SyncResult } from "./sync";

let native: FakeNative;
let cloud: FakeCloud;
beforeEach(() => {
  native = installFakeNative();
  cloud = installFakeCloud();
});
afterEach(() => {
  vi.useRealTimers();
  native.uninstall();
  cloud.uninstall();
});

type Answer = Record<string, unknown>;
const entry = (seq: number) => ({ seq, payload: `{"n":${seq}}`, prevHash: "0".repeat(64), hash: "1".repeat(64), sig: "2".repeat(128) });

/**
 * A journal of `last` entries with `acked` acknowledged; the cloud answers
 * with `answer(entries)` (by default every entry OK and a checkpoint of the last).
 */
function journal(last: number, answer?: (seqs: number[]) => Answer) {
  const j = { last, acked: 0, sent: [] as number[][], applied: [] as string[] };
  native.on({
    fiscal_outbox_next: ({ limit }) => {
      const n = Math.min(Number(limit), j.last - j.acked);
      return { tillId: "till-1", entries: Array.from({ length: n }, (_, i) => entry(j.acked + i + 1)) };
    },
    fiscal_apply_checkpoint: ({ checkpoint, checkpointSig }) => {
      expect(checkpointSig).toBe("sig");
      j.applied.push(String(checkpoint));
      j.acked = Math.max(j.acked, (JSON.parse(String(checkpoint)) as { seq: number }).seq);
      return j.acked;
    },
  });
  cloud.on({
    RegisterOfflineSales: ({ salesList }) => {
      const sent = JSON.parse(String(salesList)) as { v: number; tillId: string; entries: { seq: number }[] };
      expect(sent).toMatchObject({ v: 2, tillId: "till-1" });
      const seqs = sent.entries.map((e) => e.seq);
      j.sent.push(seqs);
      const body = answer
        ? answer(seqs)
        : { results: seqs.map((seq) => ({ seq, st: "OK" })), checkpoint: JSON.stringify({ seq: seqs.at(-1) }), checkpointSig: "sig" };
      return { registerOfflineSales: { body: JSON.stringify(body), __typename: "Response" } };
    },
  });
  return j;
}

const ok = (seqs: number[]) => seqs.map((seq) => ({ seq, st: "OK" }));
const cp = (seq: number) => ({ checkpoint: JSON.stringify({ seq }), checkpointSig: "sig" });

describe("FiscalOutboxSync", () => {
  it.each<[string, number, ((seqs: number[]) => Answer) | undefined, SyncResult, number]>([
    ["an empty outbox", 0, undefined, { status: "idle" }, 0],
    ["one partial batch", 7, undefined, { status: "synced", ackedSeq: 7 }, 1],
    ["a checkpoint that does not advance stops at the second", 60, (s) => ({ results: ok(s), ...cp(3) }), { status: "stopped", reason: "no progress" }, 2],
    ["a refused entry, after its checkpoint", 30, (s) => ({ results: [...ok(s.slice(0, 2)), { seq: s[2], st: "GAP" }], ...cp(2) }), { status: "stopped", reason: "GAP" }, 1],
    ["an answer without checkpoint", 30, (s) => ({ results: ok(s) }), { status: "stopped", reason: "no checkpoint" }, 1],
    ["a refusal of the whole batch", 30, () => ({ error: "UnknownTill" }), { status: "error", error: "UnknownTill" }, 1],
    ["a checkpoint without signature sends the same batch again", 30, (s) => ({ results: ok(s), checkpoint: "{}" }), { status: "idle" }, 40],
  ])("%s", async (_name, last, answer, expected, batches) => {
    const j = journal(last, answer);
    expect(await FiscalOutboxSync("biz")).toEqual(expected);
    expect(j.sent).toHaveLength(batches);
  });

  it("applies the checkpoint before stopping at a refused entry, and warns with its seq", async () => {
    const j = journal(30, (s) => ({ results: [{ seq: s[0], st: "OK" }, { seq: s[1], st: "BAD_SIG" }], expectedSeq: 2, ...cp(1) }));
    expect(await FiscalOutboxSync("biz")).toEqual({ status: "stopped", reason: "BAD_SIG" });
    expect(j.acked).toBe(1);
    expect(native.logs.map((l) => l.message).join("\n")).toMatch(/Fiscal sync stopped.*"seq":2.*"status":"BAD_SIG".*"expectedSeq":2/);
  });

  it("sends a backlog of 1100 entries in two runs of at most 1000", async () => {
    const j = journal(1100);
    expect(await FiscalOutboxSync("biz")).toEqual({ status: "synced", ackedSeq: 1000 });
    expect(j.sent).toHaveLength(40);
    expect(j.sent.every((b) => b.length === 25)).toBe(true);
    expect(await FiscalOutboxSync("biz")).toEqual({ status: "synced", ackedSeq: 1100 });
    expect(j.sent).toHaveLength(44);
  });

  it("a till that is not registered is nothing to do; other failures are errors with a log line", async () => {
    native.on({ fiscal_outbox_next: () => { throw "NOT_REGISTERED"; } });
    expect(await FiscalOutboxSync("biz")).toEqual({ status: "idle" });
    expect(native.logs).toHaveLength(0);
    journal(5);
    cloud.on({ RegisterOfflineSales: () => { throw new Error("Network error"); } });
    expect(await FiscalOutboxSync("biz")).toEqual({ status: "error", error: "Network error" });
    journal(5);
    native.on({ fiscal_apply_checkpoint: () => { throw "CHAIN_MISMATCH: server head differs from the local journal"; } });
    expect(await FiscalOutboxSync("biz")).toMatchObject({ status: "error", error: expect.stringMatching(/^CHAIN_MISMATCH/) });
    const logged = native.logs.map((l) => l.message).join("\n");
    expect(logged).toMatch(/Fiscal sync failed/);
    expect(logged).not.toMatch(/payload|till-1/);
  });

  it("is single-flight: a call during a run answers that run's result", async () => {
    const j = journal(10);
    const [a, b] = await Promise.all([FiscalOutboxSync("biz"), FiscalOutboxSync("other")]);
    expect(a).toEqual({ status: "synced", ackedSeq: 10 });
    expect(b).toBe(a);
    expect(j.sent).toHaveLength(1);
    expect(await FiscalOutboxSync("biz")).toEqual({ status: "idle" });
  });

  it("ends a run whose cloud request hangs after 30 s, and the next call starts anew", async () => {
    vi.useFakeTimers();
    journal(5);
    cloud.on({ RegisterOfflineSales: () => new Promise(() => {}) });
    const run = FiscalOutboxSync("biz");
    expect(FiscalOutboxSync("biz")).toBe(run);
    await vi.advanceTimersByTimeAsync(29_999);
    let settled = false;
    void run.then(() => { settled = true; });
    await vi.advanceTimersByTimeAsync(0);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await run).toEqual({ status: "error", error: "the upload timed out" });
    const j = journal(5);
    await expect(FiscalOutboxSync("biz")).resolves.toEqual({ status: "synced", ackedSeq: 5 });
    expect(j.sent).toHaveLength(1);
  });
});

describe("startFiscalSyncSchedule", () => {
  it("ticks at once, every 30 s and on online, until stopped", async () => {
    vi.useFakeTimers();
    native.on({ fiscal_outbox_next: () => ({ tillId: "t", entries: [] }), fiscal_atk_send_pending: () => ({ sent: 0 }) });
    const count = (cmd: string) => native.calls.filter((c) => c.cmd === cmd).length;
    const stop = startFiscalSyncSchedule("biz");
    await vi.advanceTimersByTimeAsync(0);
    expect([count("fiscal_outbox_next"), count("fiscal_atk_send_pending")]).toEqual([1, 1]);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(count("fiscal_outbox_next")).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect([count("fiscal_outbox_next"), count("fiscal_atk_send_pending")]).toEqual([2, 2]);
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(0);
    expect(count("fiscal_atk_send_pending")).toBe(3);
    expect(native.calls.find((c) => c.cmd === "fiscal_atk_send_pending")?.args).toEqual({ adminId: "biz", max: 50, retryRejected: false });
    stop();
    window.dispatchEvent(new Event("online"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(count("fiscal_atk_send_pending")).toBe(3);
  });
});

describe("sendCouponAndWait", () => {
  const coupon = { seq: 9, couponId: 4, status: "PENDING" } as AtkReceipt;

  it("with no coupon answers nothing at once", async () => {
    expect(await sendCouponAndWait("biz", null)).toBeUndefined();
    expect(native.calls).toHaveLength(0);
  });

  it("waits at most 6 s for a slow round, then answers the coupon as read", async () => {
    vi.useFakeTimers();
    native.on({
      fiscal_atk_send_pending: () => new Promise(() => {}),
      fiscal_atk_coupon: ({ seq }) => ({ ...coupon, seq, status: "SENT" }),
    });
    let answer: AtkReceipt | undefined;
    void sendCouponAndWait("biz", coupon).then((c) => { answer = c; });
    await vi.advanceTimersByTimeAsync(5_999);
    expect(answer).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(answer).toEqual({ ...coupon, status: "SENT" });
  });

  it.each<[string, () => unknown, () => unknown]>([
    ["the read answers null", () => ({ sent: 1 }), () => null],
    ["the read fails", () => ({ sent: 1 }), () => { throw "ATK: db"; }],
    ["the round and the read fail", () => { throw "ATK_OFFLINE"; }, () => { throw "ATK: db"; }],
  ])("falls back to the given coupon when %s", async (_name, send, read) => {
    native.on({ fiscal_atk_send_pending: send, fiscal_atk_coupon: read });
    expect(await sendCouponAndWait("biz", coupon)).toBe(coupon);
    expect(native.calls.map((c) => c.cmd)).toEqual(["fiscal_atk_send_pending", "fiscal_atk_coupon"]);
  });
});
