// A sale on a registered till: the cart becomes a draft, the native side
// journals it once per client reference, and the receipt is built from what
// it committed.
import { CodedError } from "../fiscal/errors";
import { fiscalCommitSale } from "../fiscal/commands";
import { fiscalAtkStatus, type AtkStatus } from "../fiscal/atk";
import { sendCouponAndWait } from "../fiscal/sync";
import { loadTaxProfile, type TaxProfile } from "../fiscal/cloud";
import type { CommittedReceipt, FiscalStatus, ReceiptDetail } from "../fiscal/types";
import type { CouponPrintInfo } from "../printing";
import type { ReceiptFiscalInfo } from "./types";
import { toUnits, type Cents } from "../platform/money";
import { buildDraftLines, buildOrderDiscount, prepareSaleDraft, quoteCart, sumPayments, toCents, type CartLine, type CartQuote, type Shortfall } from "./draft";
import type { DraftDiscount, DraftLine } from "../fiscal/types";
import type { DiscountMode } from "./amounts";

type T = (key: string, options?: Record<string, unknown>) => string;

const ERROR_KEYS: Record<string, string> = {
  VatMissing: "VatMissingOnProduct",
  VatNotConfigured: "VatNotConfigured",
  TotalChanged: "FiscalTotalChanged",
  CustomerRequired: "FiscalCustomerRequired",
  TooManyLines: "FiscalTooManyLines",
};

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The cashier's text for a refused fiscal sale. */
export function fiscalSaleErrorText(error: unknown, t: T): string {
  const code = error instanceof CodedError ? error.code : "";
  const key = ERROR_KEYS[code];
  if (key) return t(key);
  if (code === "TaxProfileUnavailable") return `${t("TaxProfileUnavailable")} (${messageOf(error)})`;
  return `${t("FiscalSaleFailed")} (${messageOf(error)})`;
}

export interface KnownFiscalStatus {
  adminId: string;
  registered: boolean;
}

// The last status the native side answered, per business: when a later read
// fails, a registered till keeps selling on its journal (never outside it).
const STATUS_KEY = "marlune.fiscalStatusSeen.";

export function rememberFiscalStatus(adminId: string, status: Pick<FiscalStatus, "registered">): void {
  try {
    localStorage.setItem(STATUS_KEY + adminId, JSON.stringify({ registered: status.registered === true }));
  } catch {
    // storage failures are ignored
  }
}

export function lastKnownFiscalStatus(adminId: string): KnownFiscalStatus | undefined {
  try {
    const text = localStorage.getItem(STATUS_KEY + adminId);
    if (!text) return undefined;
    const seen = JSON.parse(text) as { registered?: unknown };
    return { adminId, registered: seen.registered === true };
  } catch {
    return undefined;
  }
}

export interface FiscalSaleInput {
  adminId: string;
  status: KnownFiscalStatus | null;
  profile: TaxProfile | null;
  cart: CartLine[];
  discountMode: DiscountMode;
  discountValue: string;
  paid: string;
  card: Cents;
  amountGiven: string;
  shortfall: Shortfall;
  customer?: { id?: string; name?: string };
  operator?: { id: string; name: string };
  approver?: string;
  totalShown: Cents;
  clientRef: string;
  /** The quote the counter shows, with the key of what it quoted. */
  shown?: ShownQuote | null;
}

/** A quote with the key of the draft lines and discount it answered. */
export interface ShownQuote {
  key: string;
  quote: CartQuote;
}

/** Equal keys mean the native arithmetic gives the same quote. */
export const quoteKey = (lines: DraftLine[], discount: DraftDiscount) => JSON.stringify([lines, discount]);

export interface FiscalSaleResult {
  receipt: CommittedReceipt;
  profile: TaxProfile;
}

/** Steps 1 to 6 of the fiscal road; throws a CodedError (or the native refusal) when refused. */
export async function commitFiscalSale(input: FiscalSaleInput, onProfile: (p: TaxProfile) => void): Promise<FiscalSaleResult> {
  if (!input.status) throw new CodedError("NotRegistered");
  let profile = input.profile;
  const missingRate = input.cart.some((l) => l.vatRateBp === undefined || l.vatRateBp === null);
  if (!profile || profile.configured !== true || (missingRate && profile.defaultVatBp == null)) {
    try {
      profile = await loadTaxProfile(input.adminId);
      onProfile(profile);
    } catch (e) {
      throw new CodedError("TaxProfileUnavailable", messageOf(e));
    }
  }
  if (profile.configured !== true) throw new CodedError("VatNotConfigured");
  const lines = buildDraftLines(input.cart, profile.defaultVatBp);
  const orderDiscount = buildOrderDiscount(input.discountMode, input.discountValue);
  // A total that moved since it was shown is the cause of any shortfall the
  // draft would report, so it is checked first. The shown quote of these very
  // lines is that quote already: it is not asked again.
  const key = quoteKey(lines, orderDiscount);
  const fresh = input.shown?.key === key ? input.shown.quote : await quoteCart(lines, orderDiscount);
  if (fresh.ttc !== input.totalShown) throw new CodedError("TotalChanged");
  const prepared = await prepareSaleDraft({
    clientRef: input.clientRef,
    lines,
    orderDiscount,
    paid: toCents(input.paid),
    card: input.card,
    cashGiven: toCents(input.amountGiven),
    shortfall: input.shortfall,
    customer: input.customer,
    operator: input.operator,
    approver: input.approver,
    cashRounding: profile.cashRounding === "5c",
  }, fresh);
  if (prepared.cartTotal !== input.totalShown) throw new CodedError("TotalChanged");
  const receipt = await fiscalCommitSale(input.adminId, prepared.draft);
  return { receipt, profile };
}

/** The cart lines as sold: amounts and rates from the committed quote, by position. */
export function soldLines(cart: CartLine[], receipt: CommittedReceipt): CartLine[] {
  return cart.map((line, i) => {
    const q = receipt.quote.lines[i];
    return q
      ? { ...line, total: toUnits(q.ttc), discountPrice: toUnits(q.discount), vatRateBp: q.vatBp }
      : { ...line, total: 0, discountPrice: 0 };
  });
}

/** A journal receipt's fiscal block, as the day report and the printer take it. */
export function fiscalInfoOf(r: Pick<ReceiptDetail, "ticketNo" | "vat" | "ht" | "tva" | "change" | "payments" | "rounding">): ReceiptFiscalInfo {
  return {
    ticketNo: r.ticketNo,
    vat: r.vat.map((v) => ({ rateBp: v.vatBp, base: v.baseHt, vat: v.vat })),
    ht: r.ht,
    tva: r.tva,
    credit: sumPayments(r.payments, "CREDIT"),
    change: r.change,
    payments: r.payments,
    rounding: r.rounding,
  };
}

export function receiptFiscalInfo(receipt: CommittedReceipt): ReceiptFiscalInfo {
  const { vat, ht, tva } = receipt.quote;
  return fiscalInfoOf({ ...receipt, vat, ht, tva });
}

/** The coupon block of a receipt; with sendFirst the coupon goes to the tax authority first (at most about 6 s). */
export async function couponPrintInfoFor(
  adminId: string,
  given: CommittedReceipt["atk"],
  operator: string,
  reason: string | undefined,
  sendFirst: boolean,
  kept: AtkStatus | null,
  keep: (s: AtkStatus) => void,
): Promise<CouponPrintInfo | undefined> {
  if (!given) return undefined;
  const coupon = sendFirst ? await sendCouponAndWait(adminId, given) : given;
  let status = kept;
  try {
    status = await fiscalAtkStatus(adminId);
    keep(status);
  } catch {
    // the kept status stands in
  }
  if (!coupon || !status?.onboarded) return undefined;
  return {
    coupon: coupon as unknown as CouponPrintInfo["coupon"],
    nui: status.businessId ?? 0,
    unitNumber: status.branchId ?? 0,
    taxpayer: status.businessName ?? "",
    location: status.location ?? "",
    zeroGroup: status.zeroGroup || "C",
    operator,
    reason,
  };
}
