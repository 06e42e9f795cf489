import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import "../platform/i18n";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { CodedError } from "../fiscal/errors";
import { saveAdminId } from "../identity/session";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { TaxAuthorityPanel, atkErrorText, atkLogCsv } from "./TaxAuthorityPanel";
import { TillRegistrationDialog, tillErrorText, tillNumberText } from "./TillRegistrationDialog";

const t = (key: string, o?: Record<string, unknown>) => (o ? `${key}${JSON.stringify(o)}` : key);

let native: FakeNative;
let cloud: FakeCloud;
beforeEach(() => {
  native = installFakeNative();
  cloud = installFakeCloud();
});
afterEach(() => {
  native.uninstall();
  cloud.uninstall();
});

const fiscalAnswer = (field: string, answer: unknown) => () => ({ [field]: { body: JSON.stringify(answer) } });
const onboarded = {
  onboarded: true, env: "PROD", businessId: 810000001, branchId: 7, posId: 2, applicationId: 44, businessName: "Marlune SH.P.K.",
  location: "Prishtinë", zeroGroup: "A", unit: "KGM", itemType: "AU", sefId: "SEF-1", pending: 2, rejected: 1, lastError: null,
};

describe("error texts", () => {
  it.each<[unknown, string]>([
    [new CodedError("ATK_OFFLINE", "ATK_OFFLINE: timeout"), "AtkErrorOffline"],
    [new CodedError("ATK_VERIFY", "ATK_VERIFY: NUI 1 unknown: check"), 'AtkErrorVerify{"detail":"NUI 1 unknown: check"}'],
    [new CodedError("ATK_SIGN", "ATK_SIGN"), 'AtkErrorSign{"detail":"ATK_SIGN"}'],
    [new CodedError("ATK_PENDING", "ATK_PENDING: 3 open"), "AtkErrorPending"],
    [new CodedError("VALIDATION", "VALIDATION: businessId"), "AtkErrorFields"],
    [new CodedError("KEYSTORE", "KEYSTORE: ATK key missing"), "WentWrong (KEYSTORE: ATK key missing)"],
    [new Error("boom"), "WentWrong (boom)"],
  ])("panel: %s", (error, text) => expect(atkErrorText(error, t)).toBe(text));

  it.each<[unknown, string]>([
    [new CodedError("NoPermission"), "TillRegisterNoPermission"],
    [new CodedError("KEYSTORE", "KEYSTORE: till key missing"), "WentWrong (KEYSTORE)"],
    [new Error("Network error"), "WentWrong (Network error)"],
  ])("dialog: %s", (error, text) => expect(tillErrorText(error, t)).toBe(text));

  it("pads the till number to two digits", () => {
    expect([3, 12, 123].map(tillNumberText)).toEqual(["03", "12", "123"]);
  });
});

describe("atkLogCsv", () => {
  it("quotes every detail, doubles its quotes and leaves missing fields empty", () => {
    const csv = atkLogCsv([
      { ts: "2026-12-16T10:00:00Z", event: "REJECTED", couponId: 12, total: 1850, detail: 'field "NUI" is "bad"' },
      { ts: "2026-12-16T09:00:00Z", event: "ONBOARD", couponId: null, total: null, detail: null },
    ]);
    expect(csv).toBe(
      'time,event,coupon,total,detail\n2026-12-16T10:00:00Z,REJECTED,12,18.50,"field ""NUI"" is ""bad"""\n2026-12-16T09:00:00Z,ONBOARD,,,""',
    );
  });
});

describe("TaxAuthorityPanel", () => {
  it("shows nothing for a till that is not onboarded when onboarding is not offered", async () => {
    native.on({ fiscal_atk_status: () => ({ onboarded: false, sefId: null, pending: 0, rejected: 0, lastError: null }) });
    const { container } = render(<TaxAuthorityPanel adminId="biz" offerOnboarding={false} />);
    await waitFor(() => expect(native.calls.map((c) => c.cmd)).toContain("fiscal_atk_status"));
    expect(container).toBeEmptyDOMElement();
  });

  it("summarises an onboarded till, fills the form from it and lists the open coupons", async () => {
    native.on({
      fiscal_atk_status: () => onboarded,
      fiscal_atk_coupons: () => [{ seq: 5, couponId: 31, kind: "RETURN", total: 1250, status: "REJECTED", error: "bad total" }],
    });
    render(<TaxAuthorityPanel adminId="biz" offerOnboarding />);
    expect(await screen.findByText("Marlune SH.P.K.")).toBeInTheDocument();
    expect(screen.getByText("Production")).toBeInTheDocument();
    expect(await screen.findByText("31 · Return")).toBeInTheDocument();
    expect(screen.getByText("12.50 · Refused by ATK")).toBeInTheDocument();
    expect(screen.getByText("bad total")).toBeInTheDocument();
    expect(screen.getByLabelText("Town of the point of sale", { selector: "input" })).toHaveValue("Prishtinë");
    expect(native.calls.find((c) => c.cmd === "fiscal_atk_coupons")?.args).toEqual({ adminId: "biz", limit: 20, openOnly: true });
    expect(screen.getByRole("button", { name: "Send refused coupons again" })).toBeInTheDocument();
  });

  it("onboards only after a manager's approval, sending the typed numbers", async () => {
    const user = userEvent.setup();
    native.on({
      fiscal_atk_status: () => ({ onboarded: false, sefId: null, pending: 0, rejected: 0, lastError: null }),
      fiscal_atk_onboard: () => { throw "VALIDATION: businessId must be set"; },
    });
    cloud.on({ CheckManagerPassword: fiscalAnswer("checkManagerPassword", { success: false, message: "NoPermission" }) });
    render(<TaxAuthorityPanel adminId="biz" offerOnboarding />);
    await user.type(await screen.findByLabelText("Unit number", { selector: "input" }), "1a2");
    await user.type(screen.getByLabelText("Fiscalization number (from EDI)", { selector: "input" }), " FX-9 ");
    await user.click(screen.getByRole("button", { name: "Register with ATK" }));
    expect(native.calls.some((c) => c.cmd === "fiscal_atk_onboard")).toBe(false);
    // The approval speaks of the tax administration link, never of a credit sale.
    expect(screen.getByText("A manager or admin must approve changes to the tax administration link. Enter their email and password.")).toBeInTheDocument();
    await user.type(screen.getByLabelText("Manager or admin email", { selector: "input" }), "manager@marlune.test");
    await user.type(screen.getByLabelText("Password", { selector: "input" }), "pw");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(await screen.findByText("This account can't approve changes to the tax administration link. Use a manager or admin account.")).toBeInTheDocument();
    expect(screen.queryByText(/credit sale/)).toBeNull();
    cloud.on({ CheckManagerPassword: fiscalAnswer("checkManagerPassword", { success: true }) });
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(await screen.findByText("Fill in every field with the values from ATK.")).toBeInTheDocument();
    expect(native.calls.find((c) => c.cmd === "fiscal_atk_onboard")?.args).toEqual({
      adminId: "biz",
      input: { env: "TEST", businessId: 0, fiscalizationNo: "FX-9", branchId: 12, posId: 0, applicationId: 0, location: "", zeroGroup: "C", unit: "CP", itemType: "TT" },
    });
    expect(screen.getByLabelText("Fiscalization number (from EDI)", { selector: "input" })).toHaveValue(" FX-9 ");
  });

  it.each<[string, Record<string, unknown>, string]>([
    ["offline", { sent: 0, rejected: 0, offline: true }, "The tax administration's service could not be reached. Check the internet connection and try again."],
    ["refused", { sent: 1, rejected: 2, offline: false }, "The tax administration refused 2 fiscal coupon(s). Open the till settings to see why."],
    ["sent", { sent: 3, rejected: 0, offline: false }, "Coupons sent: 3"],
  ])("a send round that comes back %s", async (_n, result, text) => {
    const user = userEvent.setup();
    native.on({ fiscal_atk_status: () => onboarded, fiscal_atk_coupons: () => [], fiscal_atk_send_pending: () => result });
    cloud.on({ CheckManagerPassword: fiscalAnswer("checkManagerPassword", { success: true }) });
    render(<TaxAuthorityPanel adminId="biz" offerOnboarding />);
    await user.click(await screen.findByRole("button", { name: "Send now" }));
    await user.type(screen.getByLabelText("Manager or admin email", { selector: "input" }), "manager@marlune.test");
    await user.type(screen.getByLabelText("Password", { selector: "input" }), "pw");
    await user.click(screen.getByRole("button", { name: "Confirm" }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(native.calls.find((c) => c.cmd === "fiscal_atk_send_pending")?.args).toEqual({ adminId: "biz", max: 50, retryRejected: false });
  });

  it("copies the log without approval", async () => {
    const user = userEvent.setup();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    native.on({ fiscal_atk_status: () => onboarded, fiscal_atk_coupons: () => [], fiscal_atk_log: () => [{ ts: "x", event: "SENT", couponId: 1, total: 5, detail: "ok" }] });
    render(<TaxAuthorityPanel adminId="biz" offerOnboarding />);
    await user.click(await screen.findByRole("button", { name: "Copy log" }));
    expect(await screen.findByText("Log copied (1 entries).")).toBeInTheDocument();
    expect(writeText).toHaveBeenCalledWith('time,event,coupon,total,detail\nx,SENT,1,0.05,"ok"');
    expect(native.calls.find((c) => c.cmd === "fiscal_atk_log")?.args).toEqual({ adminId: "biz", limit: 5000 });
  });
});

describe("TillRegistrationDialog", () => {
  const unregistered = { registered: false, tillId: null, tillNumber: null, lastSeq: 0, ackedSeq: 0, pending: 0 };
  const registered = { registered: true, tillId: "t-1", tillNumber: 3, lastSeq: 4, ackedSeq: 0, pending: 4 };

  it("registers the till, then uploads and shows the new status", async () => {
    const user = userEvent.setup();
    saveAdminId("biz");
    let status: Record<string, unknown> = unregistered;
    native.on({
      fiscal_status: () => status,
      fiscal_prepare_registration: () => ({ installId: "i", spki: "s", pop: "p" }),
      fiscal_complete_registration: () => (status = registered),
      fiscal_outbox_next: () => ({ tillId: "t-1", entries: [] }),
      fiscal_atk_status: () => ({ onboarded: false, sefId: null, pending: 0, rejected: 0, lastError: null }),
    });
    cloud.on({
      FiscalQuery: fiscalAnswer("fiscalQuery", { success: true, data: { country: "DE" } }),
      FiscalMutation: fiscalAnswer("fiscalMutation", { success: true, data: { registration: "{}", regSig: "x", serverKey: { kid: "k", spki: "s" } } }),
    });
    render(<TillRegistrationDialog open onClose={() => undefined} />);
    await user.type(await screen.findByLabelText("Till name (optional)", { selector: "input" }), "  ");
    await user.click(screen.getByRole("button", { name: "Register this till" }));
    expect(await screen.findByTestId("till-number")).toHaveTextContent("03");
    expect(screen.getByTestId("till-pending")).toHaveTextContent("4");
    const relay = cloud.requests.find((r) => r.operation === "FiscalMutation");
    expect(JSON.parse(String(relay?.variables?.input))).toEqual({ installId: "i", spki: "s", pop: "p" });
    await waitFor(() => expect(native.calls.filter((c) => c.cmd === "fiscal_outbox_next")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Sync now" })).toBeInTheDocument();
    expect(screen.queryByText("Kosovo fiscalization (ATK)")).not.toBeInTheDocument();
  });

  it("a refusal by the cloud shows the permission text and the name stays", async () => {
    const user = userEvent.setup();
    saveAdminId("biz");
    native.on({ fiscal_status: () => unregistered, fiscal_prepare_registration: () => ({ installId: "i", spki: "s", pop: "p" }) });
    cloud.on({
      FiscalQuery: fiscalAnswer("fiscalQuery", { success: false, error: "NoTaxProfile" }),
      FiscalMutation: fiscalAnswer("fiscalMutation", { success: false, error: "NoPermission" }),
    });
    render(<TillRegistrationDialog open onClose={() => undefined} />);
    await user.type(await screen.findByLabelText("Till name (optional)", { selector: "input" }), "Front");
    await user.click(screen.getByRole("button", { name: "Register this till" }));
    expect(await screen.findByText("Only managers and admins can register a till.")).toBeInTheDocument();
    expect(screen.getByLabelText("Till name (optional)", { selector: "input" })).toHaveValue("Front");
    expect(native.calls.some((c) => c.cmd === "fiscal_complete_registration")).toBe(false);
  });

  it("sync now shows a stopped upload and keeps the old status when the read fails", async () => {
    const user = userEvent.setup();
    saveAdminId("biz");
    let reads = 0;
    native.on({
      fiscal_status: () => {
        if (reads++ > 0) throw "KEYSTORE: fiscal database key missing";
        return registered;
      },
      fiscal_outbox_next: () => ({ tillId: "t-1", entries: [{ seq: 1, payload: "{}", prevHash: "a", hash: "b", sig: "c" }] }),
      fiscal_atk_status: () => ({ onboarded: false, sefId: null, pending: 0, rejected: 0, lastError: null }),
    });
    cloud.on({
      FiscalQuery: fiscalAnswer("fiscalQuery", { success: true, data: { country: "XK" } }),
      RegisterOfflineSales: fiscalAnswer("registerOfflineSales", { results: [{ seq: 1, st: "OK" }] }),
    });
    render(<TillRegistrationDialog open onClose={() => undefined} />);
    expect(await screen.findByText("Kosovo fiscalization (ATK)")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Sync now" }));
    expect(await screen.findByText("Sync stopped (no checkpoint). Entries are kept on this till.")).toBeInTheDocument();
    expect(screen.getByTestId("till-number")).toHaveTextContent("03");
  });
});
