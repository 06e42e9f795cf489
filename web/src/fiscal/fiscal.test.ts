import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { installFakeSession, type FakeSession } from "../identity/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { cents } from "../platform/money";
import {
  CodedError,
  fiscalApplyCheckpoint,
  fiscalAtkCoupon,
  fiscalAtkCoupons,
  fiscalAtkLog,
  fiscalAtkOnboard,
  fiscalAtkSendPending,
  fiscalAtkStatus,
  fiscalAtkUpdateSettings,
  fiscalCommitRefund,
  fiscalCommitSale,
  fiscalGetReceipt,
  fiscalListReceipts,
  fiscalOutboxNext,
  fiscalQuote,
  fiscalRecordDuplicate,
  fiscalRefundable,
  fiscalStatus,
  fiscalTotals,
  invokeCommand,
  loadTaxProfile,
  refundLineAmount,
  registerTill,
  resolveAdminId,
  runFiscalOperation,
  verifyManagerPassword,
  type RefundDraft,
  type SaleDraft,
} from "./index";

let native: FakeNative;
let cloud: FakeCloud;
let session: FakeSession | undefined;
beforeEach(() => {
  native = installFakeNative();
  cloud = installFakeCloud();
});
afterEach(() => {
  native.uninstall();
  cloud.uninstall();
  session?.uninstall();
  session = undefined;
});

const fiscalBody = (field: string, answer: unknown) => () => ({ [field]: { body: JSON.stringify(answer) } });

describe("coded errors from native error texts", () => {
  it.each([
    ["NOT_REGISTERED", "NOT_REGISTERED"],
    ["REFUND_EXCEEDS: line 0 has 1000 left to refund", "REFUND_EXCEEDS"],
    ["  VALIDATION  : a: b", "VALIDATION"],
    ["  invalid business id  ", "invalid business id"],
  ])("%j has code %j and keeps the whole text", async (text, code) => {
    native.on({ fiscal_status: () => { throw text; } });
    const error = await fiscalStatus("biz").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CodedError);
    expect(error).toMatchObject({ code, message: text });
  });

  it("a code without a message is its own message", () => {
    expect(new CodedError("NoUser")).toMatchObject({ code: "NoUser", message: "NoUser" });
  });
});

describe("journal and tax-authority wrappers", () => {
  const draft = { clientRef: "r" } as SaleDraft;
  const refund = { clientRef: "c" } as RefundDraft;
  const input = { location: "Prishtinë" };
  it.each<[string, () => Promise<unknown>, Record<string, unknown>]>([
    ["fiscal_status", () => fiscalStatus("biz"), { adminId: "biz" }],
    ["fiscal_quote", () => fiscalQuote(draft), { draft }],
    ["fiscal_commit_sale", () => fiscalCommitSale("biz", draft), { adminId: "biz", draft }],
    ["fiscal_list_receipts", () => fiscalListReceipts("biz"), { adminId: "biz", limit: 30, beforeSeq: null }],
    ["fiscal_list_receipts", () => fiscalListReceipts("biz", 10, 77), { adminId: "biz", limit: 10, beforeSeq: 77 }],
    ["fiscal_get_receipt", () => fiscalGetReceipt("biz", 5), { adminId: "biz", seq: 5 }],
    ["fiscal_record_duplicate", () => fiscalRecordDuplicate("biz", 5), { adminId: "biz", seq: 5 }],
    ["fiscal_refundable", () => fiscalRefundable("biz", 5), { adminId: "biz", seq: 5 }],
    ["fiscal_commit_refund", () => fiscalCommitRefund("biz", refund), { adminId: "biz", draft: refund }],
    ["fiscal_totals", () => fiscalTotals("biz", "2026-01-01T00:00:00Z"), { adminId: "biz", fromTs: "2026-01-01T00:00:00Z" }],
    ["fiscal_outbox_next", () => fiscalOutboxNext("biz"), { adminId: "biz", limit: 25 }],
    ["fiscal_apply_checkpoint", () => fiscalApplyCheckpoint("biz", '{"seq":1}', "c2ln"), { adminId: "biz", checkpoint: '{"seq":1}', checkpointSig: "c2ln" }],
    ["fiscal_atk_status", () => fiscalAtkStatus("biz"), { adminId: "biz" }],
    ["fiscal_atk_onboard", () => fiscalAtkOnboard("biz", { ...input, env: "TEST", businessId: 1, branchId: 2, posId: 3, applicationId: 4, fiscalizationNo: "F" }), { adminId: "biz", input: { ...input, env: "TEST", businessId: 1, branchId: 2, posId: 3, applicationId: 4, fiscalizationNo: "F" } }],
    ["fiscal_atk_update_settings", () => fiscalAtkUpdateSettings("biz", input), { adminId: "biz", input }],
    ["fiscal_atk_coupon", () => fiscalAtkCoupon("biz", 9), { adminId: "biz", seq: 9 }],
    ["fiscal_atk_coupons", () => fiscalAtkCoupons("biz"), { adminId: "biz", limit: 50, openOnly: false }],
    ["fiscal_atk_coupons", () => fiscalAtkCoupons("biz", 20, true), { adminId: "biz", limit: 20, openOnly: true }],
    ["fiscal_atk_log", () => fiscalAtkLog("biz"), { adminId: "biz", limit: 500 }],
    ["fiscal_atk_send_pending", () => fiscalAtkSendPending("biz"), { adminId: "biz", max: 50, retryRejected: false }],
    ["fiscal_atk_send_pending", () => fiscalAtkSendPending("biz", true), { adminId: "biz", max: 50, retryRejected: true }],
  ])("%s sends %j", async (cmd, call, args) => {
    native.on({ [cmd]: () => "answer" });
    await expect(call()).resolves.toBe("answer");
    expect(native.calls).toEqual([{ cmd, args }]);
  });

  it("invokeCommand passes the arguments object as given", async () => {
    native.on({ fiscal_quote: (args) => args });
    await expect(invokeCommand("fiscal_quote", { draft: { a: 1 } })).resolves.toEqual({ draft: { a: 1 } });
  });
});

describe("refundLineAmount", () => {
  const line = (ttc: number, quantityMilli: number, refundedMilli = 0) => ({ ttc: cents(ttc), quantityMilli, refundedMilli });
  it.each<[string, ReturnType<typeof line>, number, number]>([
    ["first of three units", line(1000, 3000, 0), 1000, 333],
    ["second of three units", line(1000, 3000, 1000), 1000, 334],
    ["last of three units", line(1000, 3000, 2000), 1000, 333],
    ["2.5 rounds away from zero", line(5, 2000, 0), 1000, 3],
    ["then the rest", line(5, 2000, 1000), 1000, 2],
    ["a negative line rounds away from zero too", line(-5, 2000, 0), 1000, -3],
    ["the whole line", line(999, 7000, 0), 7000, 999],
    ["products beyond 2^53", line(123_456_789_013, 3_000_000, 1_000_001), 999_999, 41_152_221_852],
  ])("%s", (_name, l, q, cents) => expect(refundLineAmount(l, q)).toBe(cents));

  it("parts add up exactly to the line's total", () => {
    const l = line(10_001, 7_000);
    let refunded = 0;
    let sum = 0;
    for (const q of [1_500, 250, 3_000, 2_250]) {
      sum += refundLineAmount({ ...l, refundedMilli: refunded }, q);
      refunded += q;
    }
    expect(sum).toBe(10_001);
  });
});

describe("runFiscalOperation", () => {
  it("sends a query with the input as JSON text, or a mutation; leaves input out when not given", async () => {
    cloud.on({
      FiscalQuery: fiscalBody("fiscalQuery", { success: true, data: { q: 1 } }),
      FiscalMutation: fiscalBody("fiscalMutation", { success: true, data: [2] }),
    });
    await expect(runFiscalOperation("taxProfile.get")).resolves.toEqual({ q: 1 });
    await expect(runFiscalOperation("till.register", { a: 1 }, true)).resolves.toEqual([2]);
    expect(cloud.requests.map((r) => [r.operation, r.variables])).toEqual([
      ["FiscalQuery", { op: "taxProfile.get" }],
      ["FiscalMutation", { op: "till.register", input: '{"a":1}' }],
    ]);
  });

  it.each<[unknown, string]>([
    [{ success: false, error: "NoPermission" }, "NoPermission"],
    [{ success: false }, "WentWrong"],
    [{ data: 1 }, "WentWrong"],
  ])("answer %j fails with code %s", async (answer, code) => {
    cloud.on({ FiscalQuery: fiscalBody("fiscalQuery", answer) });
    await expect(runFiscalOperation("x")).rejects.toMatchObject({ code });
  });

  it("a failed request passes through unchanged", async () => {
    const failure = new Error("Network error");
    cloud.on({ FiscalQuery: () => { throw failure; } });
    await expect(runFiscalOperation("x")).rejects.toBe(failure);
  });
});

describe("resolveAdminId", () => {
  it.each<[Record<string, string>, string]>([
    [{ "custom:adminID": "  ", "custom:adminId": " biz-2 " }, "biz-2"],
    [{ "custom:adminID": " biz-1 ", "custom:adminId": "biz-2" }, "biz-1"],
    [{}, "sub-9"],
  ])("attributes %j give %s and remember it", async (attributes, id) => {
    session = installFakeSession({ userId: "sub-9", attributes });
    await expect(resolveAdminId()).resolves.toBe(id);
    session.set({ offline: true });
    await expect(resolveAdminId()).resolves.toBe(id);
  });

  it("answers nothing offline with nothing stored", async () => {
    session = installFakeSession({ offline: true });
    await expect(resolveAdminId()).resolves.toBeUndefined();
  });
});

describe("loadTaxProfile", () => {
  it("keeps the loaded profile and answers it when the cloud cannot be reached", async () => {
    const profile = { country: "XK", vatRates: [{ id: "s", bp: 1800, label: "18%", active: true }] };
    cloud.on({ FiscalQuery: fiscalBody("fiscalQuery", { success: true, data: profile }) });
    await expect(loadTaxProfile("biz")).resolves.toEqual(profile);
    const failure = new Error("offline");
    cloud.on({ FiscalQuery: () => { throw failure; } });
    await expect(loadTaxProfile("biz")).resolves.toEqual(profile);
    await expect(loadTaxProfile("other")).rejects.toBe(failure);
  });
});

describe("registerTill", () => {
  const status = { registered: true, tillId: "t", tillNumber: 1, lastSeq: 1, ackedSeq: 0, pending: 1 };
  beforeEach(() => {
    native.on({
      fiscal_prepare_registration: () => ({ installId: "i", spki: "s", pop: "p" }),
      fiscal_complete_registration: () => status,
    });
  });

  it.each<[string | undefined, Record<string, unknown>]>([
    ["  Front till ", { installId: "i", spki: "s", pop: "p", name: "Front till" }],
    ["   ", { installId: "i", spki: "s", pop: "p" }],
    [undefined, { installId: "i", spki: "s", pop: "p" }],
  ])("name %j relays %j and completes with the server's answer", async (name, relayed) => {
    const serverKey = { kid: "k", spki: "K" };
    cloud.on({ FiscalMutation: fiscalBody("fiscalMutation", { success: true, data: { registration: "{}", regSig: "sig", serverKey } }) });
    await expect(registerTill("biz", name)).resolves.toEqual(status);
    expect(JSON.parse(String(cloud.requests[0].variables?.input))).toEqual(relayed);
    expect(native.calls.map((c) => c.cmd)).toEqual(["fiscal_prepare_registration", "fiscal_complete_registration"]);
    expect(native.calls[1].args).toEqual({ adminId: "biz", registration: "{}", regSig: "sig", serverKey });
  });

  it("a refusal ends the relay before completion", async () => {
    cloud.on({ FiscalMutation: fiscalBody("fiscalMutation", { success: false, error: "NoPermission" }) });
    await expect(registerTill("biz")).rejects.toMatchObject({ code: "NoPermission" });
    expect(native.calls.map((c) => c.cmd)).toEqual(["fiscal_prepare_registration"]);
  });
});

describe("verifyManagerPassword", () => {
  it.each<[unknown, string | null]>([
    [{ checkManagerPassword: { body: '{"success":true}' } }, null],
    [{ checkManagerPassword: { body: '{"success":false,"message":"NoPermission"}' } }, "NoPermission"],
    [{ checkManagerPassword: { body: '{"success":false,"message":"Nope"}' } }, "InvalidCredentials"],
    [{ checkManagerPassword: { body: '{"success":"true"}' } }, "InvalidCredentials"],
    [{ checkManagerPassword: {} }, "InvalidCredentials"],
    [{ checkManagerPassword: { body: "garbage" } }, "InvalidCredentials"],
  ])("answer %j", async (data, code) => {
    cloud.on({ CheckManagerPassword: () => data });
    const outcome = verifyManagerPassword("boss@x.example", "pw");
    if (code === null) await expect(outcome).resolves.toBeUndefined();
    else await expect(outcome).rejects.toMatchObject({ code });
    expect(cloud.requests[0].variables).toEqual({ username: "boss@x.example", password: "pw" });
  });

  it("a failed request passes through, not as a CodedError", async () => {
    const failure = new Error("Network error");
    cloud.on({ CheckManagerPassword: () => { throw failure; } });
    await expect(verifyManagerPassword("a", "b")).rejects.toBe(failure);
  });
});
