// Turns the counter's cart into the journal's sale draft. Totals always come
// from the native arithmetic (fiscal_quote); only the 5-cent cash rounding and
// the payment layout are worked out here.
import { CodedError } from "../fiscal/errors";
import { fiscalQuote } from "../fiscal/commands";
import type { DraftDiscount, DraftLine, Operator, Payment, Quote, SaleDraft } from "../fiscal/types";

export type { DraftDiscount, DraftLine, Operator, Payment, Quote, SaleDraft };
import { readSelectedBranch } from "../branches/db";
import { cents, scaledInteger, toCents, type Cents } from "../platform/money";
import type { CartLine } from "./saleInput";

export type { CartLine } from "./saleInput";
export { toCents };

export const MAX_DRAFT_LINES = 90;
export const MAX_LABEL_CODE_POINTS = 72;

export type CartQuote = Quote & { subtotal: Cents };

export type Shortfall = "none" | "credit" | "discount";

export interface DraftRequest {
  clientRef: string;
  lines: DraftLine[];
  orderDiscount: DraftDiscount;
  paid: Cents;
  card: Cents;
  cashGiven: Cents;
  shortfall: Shortfall;
  customer?: { id?: string; name?: string };
  operator?: Operator;
  approver?: string;
  cashRounding: boolean;
}

export interface PreparedSale {
  draft: SaleDraft;
  quote: Quote;
  cartTotal: Cents;
}

function asNumber(value: unknown): number {
  const n = typeof value === "number" ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

function scaled(value: unknown, factor: 100 | 1000): number {
  return scaledInteger(value, factor === 100 ? 2 : 3);
}

const UNIT_CODE = /^[A-Z0-9]{1,4}$/;
export function normalizeUnitCode(value?: string | null): string | undefined {
  if (typeof value !== "string") return undefined;
  const trimmed = value.trim();
  return UNIT_CODE.test(trimmed) ? trimmed : undefined;
}

function firstCodePoints(text: string, n: number): string {
  return Array.from(text).slice(0, n).join("");
}

export function buildDraftLines(lines: CartLine[], defaultRate?: number | null): DraftLine[] {
  return lines.map((line) => {
    const rate = line.vatRateBp ?? defaultRate;
    if (rate === undefined || rate === null) throw new CodedError("VatMissing");
    const name = line.productName || line.productID || "";
    const label = firstCodePoints(name, MAX_LABEL_CODE_POINTS).trim() || "-";
    const discountPct = asNumber(line.discount);
    const draft: DraftLine = {
      productId: line.productID || "custom",
      label,
      quantityMilli: scaled(line.quantity, 1000),
      unitPrice: toCents(line.itemPrice),
      discount: discountPct > 0 ? { type: "percent", bp: scaled(discountPct, 100) } : { type: "none" },
      vatBp: rate,
    };
    if (line.categoryID) draft.categoryId = line.categoryID;
    if (line.productItem) draft.productItem = line.productItem;
    const unit = normalizeUnitCode(line.unit);
    if (unit !== undefined) draft.unit = unit;
    const itemType = normalizeUnitCode(line.itemType);
    if (itemType !== undefined) draft.itemType = itemType;
    return draft;
  });
}

export function buildOrderDiscount(mode: "percent" | "amount", typed: string): DraftDiscount {
  const v = asNumber(typed);
  if (v <= 0) return { type: "none" };
  if (mode === "percent") return { type: "percent", bp: Math.min(10_000, scaled(v, 100)) };
  return { type: "amount", cents: toCents(v) };
}

export function capOrderDiscount(discount: DraftDiscount, subtotal: Cents): DraftDiscount {
  if (discount.type !== "amount") return discount;
  return { type: "amount", cents: cents(Math.min(discount.cents, subtotal)) };
}

function baseDraft(lines: DraftLine[], orderDiscount: DraftDiscount): SaleDraft {
  return { clientRef: "quote", lines, orderDiscount, payments: [], expectedTotal: cents(0), rounding: cents(0) };
}

export async function quoteCart(lines: DraftLine[], orderDiscount: DraftDiscount): Promise<CartQuote> {
  const first = await fiscalQuote(baseDraft(lines, { type: "none" }));
  const subtotal = first.ttc;
  const second = await fiscalQuote(baseDraft(lines, capOrderDiscount(orderDiscount, subtotal)));
  return { ...second, subtotal };
}

export function roundToFiveCents(amount: Cents): Cents {
  const r = ((amount % 5) + 5) % 5;
  return cents(r <= 2 ? amount - r : amount + (5 - r));
}

export function cashRoundingOf(total: Cents, card: Cents, on: boolean): Cents {
  const cash = cents(total - Math.min(Math.max(card, 0), total));
  if (!on || cash <= 2) return cents(0);
  return cents(roundToFiveCents(cash) - cash);
}

const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), hi);

/** `quoted`: the quoteCart answer of exactly these lines and discount, when the caller already has it. */
export async function prepareSaleDraft(req: DraftRequest, quoted?: CartQuote): Promise<PreparedSale> {
  if (req.lines.length === 0) throw new CodedError("EmptyCart");
  if (req.lines.length > MAX_DRAFT_LINES) throw new CodedError("TooManyLines");

  const q = quoted ?? (await quoteCart(req.lines, req.orderDiscount));
  let discount = capOrderDiscount(req.orderDiscount, q.subtotal);
  let finalQuote: Quote = q;

  const r = cashRoundingOf(q.ttc, req.card, req.cashRounding);
  const rounded = cents(q.ttc + r);
  const roundingApplies = r !== 0 && req.paid >= rounded && req.paid !== q.ttc;
  const due = roundingApplies ? rounded : q.ttc;
  const counted = cents(clamp(req.paid, 0, due));

  let credit = cents(0);
  const customerName = req.customer?.name?.trim() ?? "";
  if (counted < due) {
    if (req.shortfall === "none") throw new CodedError("Underpaid");
    if (req.shortfall === "credit") {
      if (!customerName) throw new CodedError("CustomerRequired");
      credit = cents(q.ttc - counted);
    } else {
      discount = { type: "amount", cents: cents(q.subtotal - counted) };
      finalQuote = await fiscalQuote(baseDraft(req.lines, discount));
    }
  }

  const cardPart = cents(clamp(req.card, 0, counted));
  const cashPart = cents(counted - cardPart);
  const payments: Payment[] = [];
  if (cashPart > 0) payments.push({ method: "CASH", amount: cashPart });
  if (cardPart > 0) payments.push({ method: "CARD", amount: cardPart });
  if (credit > 0) payments.push({ method: "CREDIT", amount: credit });

  const draft: SaleDraft = {
    clientRef: req.clientRef,
    lines: req.lines,
    orderDiscount: discount,
    payments,
    expectedTotal: finalQuote.ttc,
    rounding: roundingApplies ? r : cents(0),
  };
  if (req.cashGiven > 0 && req.cashGiven >= cashPart) draft.cashGiven = req.cashGiven;
  const customerId = req.customer?.id;
  if (customerId) draft.customerId = customerId;
  if (customerName) draft.customerName = customerName;
  if (req.operator) draft.operator = req.operator;
  if (req.approver) draft.approver = req.approver;
  const branch = readSelectedBranch();
  if (branch?.branchID) draft.branchId = branch.branchID;

  return { draft, quote: finalQuote, cartTotal: q.ttc };
}

export function sumPayments(payments: { method: string; amount: number }[], method: string): Cents {
  return cents(payments.filter((p) => p.method === method).reduce((sum, p) => sum + p.amount, 0));
}
