// The journal upload to the cloud against signed checkpoints, its schedule
// with the tax-authority send round, and the send-and-wait after a commit.
import { logError, logWarn } from "../platform/log";
import { cloudBody } from "../platform/cloud/client";
import { fiscalAtkCoupon, fiscalAtkSendPending, type SendResult } from "./atk";
import type { AtkReceipt } from "./types";
import { fiscalApplyCheckpoint, fiscalOutboxNext } from "./commands";
import { CodedError } from "./errors";

export const UPLOAD_BATCH = 25;
export const UPLOAD_BATCHES_PER_RUN = 40;
export const SYNC_INTERVAL_MS = 30_000;
export const SEND_AND_WAIT_MS = 6000;
/** A cloud request that takes longer ends the run with "error", so one stuck request cannot hold the single flight. */
export const UPLOAD_TIMEOUT_MS = 30_000;

// The same document the offline queue sends its sales through.
const REGISTER_OFFLINE_SALES = `mutation RegisterOfflineSales($salesList: String) {
  registerOfflineSales(salesList: $salesList) {
    body
    __typename
  }
}`;

export type SyncResult =
  | { status: "idle" }
  | { status: "synced"; ackedSeq: number }
  | { status: "stopped"; reason: string }
  | { status: "error"; error: string };

interface UploadAnswer {
  error?: unknown;
  results?: { seq?: unknown; st?: unknown }[];
  expectedSeq?: unknown;
  checkpoint?: unknown;
  checkpointSig?: unknown;
}

const errorText = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

function withTimeout<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(message)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}

// The batch carries customer and operator names: it is never logged.
async function sendBatch(salesList: string): Promise<UploadAnswer> {
  const body = await withTimeout(
    cloudBody(REGISTER_OFFLINE_SALES, "registerOfflineSales", { salesList }),
    UPLOAD_TIMEOUT_MS,
    "the upload timed out",
  );
  if (body === undefined) throw new Error("registerOfflineSales answered no body");
  const answer = JSON.parse(body) as unknown;
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) throw new Error("registerOfflineSales answered no object");
  return answer as UploadAnswer;
}

async function runOnce(adminId: string): Promise<SyncResult> {
  let acked: number | undefined;
  const done = (): SyncResult => (acked === undefined ? { status: "idle" } : { status: "synced", ackedSeq: acked });
  try {
    for (let batch = 0; batch < UPLOAD_BATCHES_PER_RUN; batch++) {
      const outbox = await fiscalOutboxNext(adminId, UPLOAD_BATCH);
      if (!outbox.entries.length) return done();
      const answer = await sendBatch(JSON.stringify({ v: 2, tillId: outbox.tillId, entries: outbox.entries }));
      if (answer.error !== undefined && answer.error !== null) return { status: "error", error: String(answer.error) };
      const hasCheckpoint = answer.checkpoint !== undefined && answer.checkpoint !== null;
      if (hasCheckpoint && answer.checkpointSig !== undefined && answer.checkpointSig !== null) {
        const before = acked;
        acked = await fiscalApplyCheckpoint(adminId, String(answer.checkpoint), String(answer.checkpointSig));
        if (before !== undefined && acked === before) return { status: "stopped", reason: "no progress" };
      }
      const refused = (answer.results ?? []).find((r) => r?.st !== "OK" && r?.st !== "DUP");
      if (refused) {
        void logWarn("Fiscal sync stopped", { seq: refused.seq, status: refused.st, expectedSeq: answer.expectedSeq });
        return { status: "stopped", reason: String(refused.st) };
      }
      if (!hasCheckpoint) return { status: "stopped", reason: "no checkpoint" };
    }
    return done();
  } catch (failure) {
    if (failure instanceof CodedError && failure.code === "NOT_REGISTERED") return { status: "idle" };
    const error = errorText(failure);
    void logError("Fiscal sync failed", { error });
    return { status: "error", error };
  }
}

let inFlight: Promise<SyncResult> | undefined;

/**
 * One upload run of the journal entries the cloud has not acknowledged. One
 * run at a time: a call during a run answers that run's result. Never fails.
 */
export function FiscalOutboxSync(adminId: string): Promise<SyncResult> {
  if (inFlight) return inFlight;
  const run = runOnce(adminId).finally(() => {
    if (inFlight === run) inFlight = undefined;
  });
  inFlight = run;
  return run;
}

/** One tax-authority send round; a till that is not registered is nothing to do. Never fails. */
export async function sendPendingCoupons(adminId: string): Promise<SendResult | undefined> {
  try {
    return await fiscalAtkSendPending(adminId, false);
  } catch (failure) {
    if (!(failure instanceof CodedError && failure.code === "NOT_REGISTERED"))
      void logWarn("ATK send failed", { error: errorText(failure) });
    return undefined;
  }
}

/**
 * After a commit that carries a coupon: a send round, waited for at most
 * 6 s, then the coupon read again (the given one when the read fails).
 */
export async function sendCouponAndWait(adminId: string, coupon: AtkReceipt | null | undefined): Promise<AtkReceipt | undefined> {
  if (!coupon) return undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, SEND_AND_WAIT_MS);
  });
  await Promise.race([sendPendingCoupons(adminId).then(() => undefined), limit]);
  clearTimeout(timer);
  try {
    return (await fiscalAtkCoupon(adminId, coupon.seq)) ?? coupon;
  } catch {
    return coupon;
  }
}

/** Uploads and sends at once, every 30 s and when the browser comes online; answers the stop function. */
export function startFiscalSyncSchedule(adminId: string, target: Window = window): () => void {
  const tick = () => {
    void FiscalOutboxSync(adminId);
    void sendPendingCoupons(adminId);
  };
  tick();
  const interval = setInterval(tick, SYNC_INTERVAL_MS);
  target.addEventListener("online", tick);
  return () => {
    clearInterval(interval);
    target.removeEventListener("online", tick);
  };
}
