// The two receipt layouts: the plain receipt (sales, credit notes and
// duplicates) and the tax-authority coupon receipt with its Albanian texts.
import {
  centsText,
  effectiveCodePage,
  effectiveLineWidth,
  EscPosReceiptBuilder,
  percentText,
  unitsCents,
  unitsText,
} from "./escpos";
import { cents } from "../platform/money";
import {
  businessHeaderLines,
  grossOf,
  label,
  netUnitPriceOf,
  quantityText,
  receiptClientName,
  unitPriceOf,
  type PrintableReceipt,
  type ReceiptBusiness,
  type ReceiptLabels,
} from "./receipt";

/** What the layouts read of the printer configuration. */
export interface ReceiptLayoutConfig {
  codePage?: string;
  lineWidth?: number;
}

const two = (n: number) => String(n).padStart(2, "0");

// A time text in local time; a text that is no time prints as given rather
// than as a wrong time.
function localTime(text: string | undefined, sep: string): string {
  const date = text === undefined ? new Date() : new Date(text);
  if (Number.isNaN(date.getTime())) return (text ?? "").trim();
  return (
    `${two(date.getDate())}${sep}${two(date.getMonth() + 1)}${sep}${String(date.getFullYear()).padStart(4, "0")} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}`
  );
}


function builderFor(config: ReceiptLayoutConfig | null | undefined): EscPosReceiptBuilder {
  return new EscPosReceiptBuilder(effectiveCodePage(config?.codePage), effectiveLineWidth(config?.lineWidth));
}

export function plainReceiptLayout(
  receipt: PrintableReceipt,
  config: ReceiptLayoutConfig | null | undefined,
  labels: ReceiptLabels,
  business: ReceiptBusiness | null | undefined,
): Uint8Array {
  const b = builderFor(config);
  const W = b.width;
  const fiscal = receipt.fiscal;
  const creditNoteFor = fiscal?.creditNoteFor;
  const isCreditNote = creditNoteFor !== undefined && creditNoteFor !== null;

  // 1. Header.
  b.align("center");
  const [headline, ...rest] = businessHeaderLines(business, labels).filter((l) => l !== "");
  if (headline !== undefined) {
    b.size(2, 2).bold(true);
    for (const piece of b.wrap(headline, Math.floor(W / 2))) b.line(piece);
    b.bold(false).size(1, 1);
  }
  for (const line of rest) b.wrapped(line);

  // 2, 3. Duplicate and credit-note marks.
  if (fiscal?.duplicateNo !== undefined && fiscal.duplicateNo !== null) {
    b.line().bold(true).line(`*** ${label(labels, "duplicate")} ${fiscal.duplicateNo} ***`).bold(false);
  }
  if (isCreditNote) {
    b.line().bold(true).line(`${label(labels, "creditNote")} ${fiscal!.ticketNo}`).bold(false);
  }

  // 4-6. Ticket, time, cashier and client.
  b.align("left").rule("=");
  const ticket = isCreditNote
    ? `${label(labels, "refundOf")} ${creditNoteFor}`
    : fiscal
      ? `${label(labels, "ticket")} ${fiscal.ticketNo}`
      : "";
  b.row(ticket, localTime(receipt.date, "."));
  if (receipt.cashier) b.line(`${label(labels, "cashier")}: ${receipt.cashier}`);
  const client = receiptClientName(receipt);
  if (client) b.wrapped(client);
  b.rule("-");

  // 7. Sold lines.
  const rates = new Set(receipt.sales.map((l) => l.vatRateBp).filter((r) => r !== undefined && r !== null));
  const showRates = fiscal !== undefined && rates.size > 1;
  // The sums in the cents each line prints, so the printed figures add up.
  let grossSum = 0;
  for (const line of receipt.sales) {
    const discount = line.discountPrice || 0;
    const gross = unitsCents(grossOf(line));
    grossSum += gross;
    const amount = centsText(gross);
    const pieces = b.wrap(line.productName ?? line.productID, Math.max(8, W - b.columns(amount) - 1));
    for (const piece of pieces.slice(0, -1)) b.line(piece);
    b.row(pieces[pieces.length - 1], amount);
    const hasRate = line.vatRateBp !== undefined && line.vatRateBp !== null;
    const vatNote = showRates && hasRate ? `  ${percentText(line.vatRateBp!)}` : "";
    if (line.quantity !== 1 || vatNote) {
      b.line(`  ${quantityText(line.quantity)} x ${unitsText(unitPriceOf(line))}${vatNote}`);
    }
    if (discount > 0) b.row(`  ${label(labels, "discount")}`, `-${unitsText(discount)}`);
  }

  // 8. Subtotal and receipt discount.
  b.rule("-");
  const total = unitsCents(receipt.total);
  const receiptDiscount = grossSum - total;
  if (receiptDiscount > 0) {
    b.row(label(labels, "subtotal"), centsText(grossSum));
    b.row(label(labels, "discount"), `-${centsText(receiptDiscount)}`);
  }

  // 9. Total.
  const totalLabel = (isCreditNote ? label(labels, "refunded") : labels.total).toUpperCase();
  const currency = labels.currency ? ` ${labels.currency}` : "";
  b.size(1, 2).bold(true).row(totalLabel, centsText(total) + currency).bold(false).size(1, 1);

  // 10. Cash rounding.
  if (fiscal && fiscal.rounding) {
    b.row(label(labels, "rounding"), (fiscal.rounding > 0 ? "+" : "-") + centsText(Math.abs(fiscal.rounding)));
    b.bold(true)
      .row(label(labels, isCreditNote ? "cashBack" : "toPay"), centsText(total + fiscal.rounding))
      .bold(false);
  }

  // 11. Payments.
  if (fiscal) {
    const payments = fiscal.payments ?? [];
    if (payments.length) {
      b.line();
      const change = fiscal.change || 0;
      // The change goes once, onto the last cash payment: that is the cash handed over.
      const lastCash = payments.map((p) => p.method).lastIndexOf("CASH");
      payments.forEach((p, i) => {
        if (p.method === "CASH") {
          const handed = i === lastCash && !isCreditNote ? p.amount + change : p.amount;
          b.row(label(labels, "cash"), centsText(handed));
        } else if (p.method === "CARD") {
          b.row(label(labels, "card"), centsText(p.amount));
        } else if (p.method === "CREDIT") {
          b.row(label(labels, "credit"), centsText(p.amount));
        }
      });
      if (!isCreditNote && change > 0) b.row(labels.change, centsText(change));
    }
  } else {
    b.line();
    if (receipt.amountGiven > 0) {
      const given = unitsCents(receipt.amountGiven);
      b.row(labels.paid, centsText(given));
      const back = given - total;
      if (back > 0) b.row(labels.change, centsText(back));
    }
    if (receipt.storeDebt) b.row(label(labels, "credit"), centsText(cents(Math.max(0, total - unitsCents(receipt.amountPaid)))));
  }

  // 12. VAT table.
  if (fiscal && fiscal.vat?.length) {
    const V = label(labels, "vat");
    const C = Math.max(9, Math.floor((W - 8) / 2));
    const first = W - 2 * C;
    // Padded by the columns each text takes once printed; padding never cuts.
    const padEnd = (text: string, width: number) => b.printed(text) + " ".repeat(Math.max(0, width - b.columns(text)));
    const padStart = (text: string, width: number) => " ".repeat(Math.max(0, width - b.columns(text))) + b.printed(text);
    b.rule("-");
    b.line(padEnd(V, first) + padStart(label(labels, "excludingVat"), C) + padStart(V, C));
    for (const row of fiscal.vat) {
      b.line(padEnd(percentText(row.rateBp), first) + padStart(centsText(row.base), C) + padStart(centsText(row.vat), C));
    }
    if (fiscal.vat.length > 1) {
      b.bold(true)
        .line(" ".repeat(first) + padStart(centsText(fiscal.ht), C) + padStart(centsText(fiscal.tva), C))
        .bold(false);
    }
  }

  // 13. Closing.
  b.rule("=").align("center");
  if (labels.thanks) b.wrapped(labels.thanks);
  return b.align("left").cut().toBytes();
}

/** VAT letter of a rate on the tax-authority coupon. */
export function couponVatLetter(rateBp: number | undefined | null, zeroGroup: string): string {
  if (rateBp === 1800) return "E";
  if (rateBp === 800) return "D";
  return zeroGroup;
}

export function couponReceiptLayout(
  receipt: PrintableReceipt,
  config: ReceiptLayoutConfig | null | undefined,
  business: ReceiptBusiness | null | undefined,
): Uint8Array {
  const fiscal = receipt.fiscal!;
  const atk = fiscal.atk!;
  const coupon = atk.coupon;
  const b = builderFor(config);
  const W = b.width;
  const kind = coupon.kind;
  const f = kind === "RETURN" ? -1 : 1;
  const blank = (v: unknown) => typeof v !== "string" || v.trim() === "";
  const time = (ts: string) => localTime(ts, "/");

  // 1-5. Taxpayer and business.
  b.align("center").bold(true).wrapped(atk.taxpayer).bold(false);
  const name = (business?.name ?? "").trim();
  if (name && name.toLowerCase() !== (atk.taxpayer ?? "").trim().toLowerCase()) b.wrapped(name);
  if (!blank(business?.address)) b.wrapped(`ADRESA: ${business!.address}`);
  b.wrapped(`VENDI: ${atk.location}`);
  b.line(`NJËSIA: ${atk.unitNumber}`);
  b.line(`NUI: ${atk.nui}`);
  if (!blank(business?.vatNumber)) b.line(`NUMRI I TVSH-SË: ${business!.vatNumber}`);
  if (atk.operator) b.wrapped(`PUNËTORI: ${atk.operator}`);

  // 6, 7. Title, marks and the original coupon.
  b.rule().bold(true);
  b.line(kind === "RETURN" ? "KUPON FISKAL KTHIMI" : kind === "CANCEL" ? "KUPON FISKAL I ANULUAR" : "KUPON FISKAL");
  if (fiscal.duplicateNo !== undefined && fiscal.duplicateNo !== null) b.line("*** KOPJE E KUPONIT ***");
  if (coupon.offline) b.line("*** OFFLINE ***");
  b.bold(false);
  if (coupon.reference) {
    b.wrapped(`KUPON FISKAL NR. ${coupon.reference.couponId} DATË: ${time(coupon.reference.ts)}`);
  }
  if (kind === "CANCEL" && atk.reason) b.wrapped(`ARSYEJA E ANULIMIT: ${atk.reason}`);
  if (kind === "RETURN" && atk.reason) b.wrapped(`ARSYEJA E KTHIMIT: ${atk.reason}`);

  // 8, 9. Lines.
  b.align("left").rule();
  if (kind === "RETURN") b.line("KTHIMI I ARTIKUJVE");
  for (const line of receipt.sales) {
    b.wrapped(line.productName ?? line.productID);
    const discount = line.discountPrice || 0;
    const letter = couponVatLetter(line.vatRateBp, atk.zeroGroup);
    b.row(
      `  ${quantityText(line.quantity)} x ${unitsText(netUnitPriceOf(line))}`,
      `${unitsText(f * grossOf(line))} ${letter}`,
    );
    if (discount > 0) b.row("  ULJE", `-${unitsText(discount)}  `);
  }

  // 10-13. Totals, payments, VAT and counts.
  b.rule().bold(true);
  b.row(kind === "RETURN" ? "TOTALI I KTHIMIT" : "TOTALI PËR PAGESË", `${unitsText(f * receipt.total)} EUR`);
  b.bold(false);
  const paymentNames: Record<string, string> = { CASH: "KESH", CARD: "KARTELË", CREDIT: "BORXH" };
  for (const p of fiscal.payments ?? []) b.row(paymentNames[p.method] ?? p.method, centsText(f * p.amount));
  for (const row of fiscal.vat ?? []) {
    b.row(`TVSH ${couponVatLetter(row.rateBp, atk.zeroGroup)} ${percentText(row.rateBp)}`, centsText(row.vat));
  }
  b.row("TOTALI PA TVSH", centsText(fiscal.ht));
  b.row(kind === "RETURN" ? "ARTIKUJ TË KTHYER" : "ARTIKUJ", String(receipt.sales.length));
  if (kind === "SALE" && fiscal.change > 0) b.row("KUSURI", centsText(fiscal.change));

  // 14. Coupon identity.
  b.rule();
  b.row("NR. I KUPONIT", String(coupon.couponId));
  b.row("DATA DHE ORA", time(coupon.ts));
  b.row("NR. IDENTIFIKUES I SEF", "");
  b.align("right").line(coupon.sefId).align("left");
  b.row("NUIKF", coupon.verificationNo);
  b.row("KUPON FISKAL DITOR NR.", String(coupon.dailyNo).padStart(4, "0"));

  // 15, 16. QR code and the closing marks.
  b.align("center").qr(coupon.qrModules ?? [], W <= 32 ? 4 : 5);
  b.bold(true).line("RKS").bold(false).line("e-kuponi");
  const client = receiptClientName(receipt);
  if (client) b.wrapped(client);
  return b.align("left").cut().toBytes();
}
