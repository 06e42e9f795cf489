import { describe, expect, it } from "vitest";
import { couponReceiptLayout, plainReceiptLayout } from "./layouts";
import type { AtkCoupon, PrintableReceipt, PrintableSaleLine, ReceiptFiscalInfo, ReceiptLabels } from "./receipt";
import { decodeEscPos, hex } from "./testing/escposText";

// Local time, so the printed time does not depend on the machine's zone.
const saleTime = new Date(2026, 11, 16, 9, 5).toISOString();
const labels: ReceiptLabels = { total: "Total", paid: "Paid", change: "Change" };
const fullLabels: ReceiptLabels = { ...labels, thanks: "Thank you for your purchase!", currency: "EUR" };

const line = (over: Partial<PrintableSaleLine>): PrintableSaleLine => ({
  productID: "P1",
  quantity: 1,
  total: 1,
  discount: 0,
  discountPrice: 0,
  ...over,
});

const receipt = (over: Partial<PrintableReceipt>): PrintableReceipt => ({
  sales: [],
  total: 0,
  amountPaid: 0,
  amountGiven: 0,
  storeDebt: false,
  date: saleTime,
  ...over,
});

const fiscal = (over: Partial<ReceiptFiscalInfo>): ReceiptFiscalInfo => ({
  ticketNo: "01-000042",
  vat: [],
  ht: 0,
  tva: 0,
  credit: 0,
  change: 0,
  payments: [],
  rounding: 0,
  ...over,
});

const text = (bytes: Uint8Array) => decodeEscPos(bytes).text;
const at32 = { lineWidth: 32 };
const pad = (l: string, r: string, w = 32) => l + " ".repeat(w - l.length - r.length) + r;

describe("plainReceiptLayout", () => {
  it("prints a fiscal sale with two VAT rates, discounts, rounding, card and cash with change", () => {
    const r = receipt({
      total: 14.2,
      amountPaid: 14.2,
      amountGiven: 20,
      cashier: "Arta",
      clientName: "  Blerta Shop ",
      sales: [
        line({ productID: "B1", productName: "Bread", quantity: 2, itemPrice: 1.5, total: 3, vatRateBp: 800 }),
        line({ productID: "W1", productName: "Wine", quantity: 1, total: 9, discount: 10, discountPrice: 1, vatRateBp: 1800 }),
        line({ productID: "X1", quantity: 0.5, itemPrice: 5, total: 2.5 }),
      ],
      fiscal: fiscal({
        vat: [
          { rateBp: 800, base: 278, vat: 22 },
          { rateBp: 1800, base: 763, vat: 137 },
        ],
        ht: 1041,
        tva: 159,
        change: 580,
        rounding: -2,
        payments: [
          { method: "CARD", amount: 500 },
          { method: "CASH", amount: 920 },
        ],
      }),
    });
    const business = { legalName: "Acme Trading LLC", name: "Acme", address: "Rr. Nena Tereze 1", vatNumber: "330112233" };
    expect(text(plainReceiptLayout(r, { lineWidth: 32, codePage: "cp858" }, fullLabels, business))).toBe(
      [
        "[INIT][CP 19][C][2x2][B+]Acme Trading LLC",
        "[B-][1x1]Acme",
        "Rr. Nena Tereze 1",
        "VAT no.: 330112233",
        "[L]" + "=".repeat(32),
        // The left text gives way to the time on narrow paper.
        "Ticket 01-00004 16.12.2026 09:05",
        "Cashier: Arta",
        "Blerta Shop",
        "-".repeat(32),
        pad("Bread", "3.00"),
        "  2 x 1.50  8%",
        pad("Wine", "10.00"),
        "  1 x 10.00  18%",
        pad("  Discount", "-1.00"),
        pad("X1", "2.50"),
        "  0.5 x 5.00",
        "-".repeat(32),
        pad("Subtotal", "15.50"),
        pad("Discount", "-1.30"),
        "[1x2][B+]" + pad("TOTAL", "14.20 EUR"),
        "[B-][1x1]" + pad("Rounding", "-0.02"),
        "[B+]" + pad("To pay", "14.18"),
        "[B-]",
        pad("Card", "5.00"),
        pad("Cash", "15.00"),
        pad("Change", "5.80"),
        "-".repeat(32),
        "VAT        Excl. VAT         VAT",
        "8%              2.78        0.22",
        "18%             7.63        1.37",
        "[B+]" + " ".repeat(8) + "       10.41        1.59",
        "[B-]" + "=".repeat(32),
        "[C]Thank you for your purchase!",
        "[L][CUT]",
      ].join("\n"),
    );
  });

  it("prints the test receipt without fiscal data: quantity only where it is not 1, paid and change", () => {
    const r = receipt({
      total: 2,
      amountPaid: 2,
      amountGiven: 5,
      sales: [
        line({ productID: "TEST-1", productName: "Test item A", itemPrice: 1, total: 1 }),
        line({ productID: "TEST-2", productName: "Test item B", quantity: 2, itemPrice: 0.5, total: 1 }),
      ],
    });
    const out = text(plainReceiptLayout(r, { lineWidth: 40 }, labels, null));
    expect(out).toBe(
      [
        "[INIT][CP 19][C][L]" + "=".repeat(42),
        pad("", "16.12.2026 09:05", 42),
        "-".repeat(42),
        pad("Test item A", "1.00", 42),
        pad("Test item B", "1.00", 42),
        "  2 x 0.50",
        "-".repeat(42),
        "[1x2][B+]" + pad("TOTAL", "2.00", 42),
        "[B-][1x1]",
        pad("Paid", "5.00", 42),
        pad("Change", "3.00", 42),
        "=".repeat(42),
        "[C][L][CUT]",
      ].join("\n"),
    );
  });

  it("marks a credit note and a duplicate and never adds change on a credit note", () => {
    const note = receipt({
      total: 3,
      sales: [line({ total: 3, quantity: 3 })],
      fiscal: fiscal({ ticketNo: "01-000050", creditNoteFor: "01-000042", change: 200, rounding: 1, payments: [{ method: "CASH", amount: 300 }] }),
    });
    const out = text(plainReceiptLayout(note, at32, labels, { name: "Acme" }));
    expect(out).toContain("[B+]CREDIT NOTE 01-000050\n[B-][L]");
    expect(out).toContain("For ticket 01-0 16.12.2026 09:05\n");
    expect(out).toContain("  3 x 1.00\n");
    expect(out).toContain("[1x2][B+]" + pad("REFUNDED", "3.00"));
    expect(out).toContain(pad("Rounding", "+0.01") + "\n[B+]" + pad("Cash to hand back", "3.01"));
    expect(out).toContain(pad("Cash", "3.00") + "\n");
    expect(out).not.toContain("Change");

    const dup = receipt({ total: 1, sales: [line({})], fiscal: fiscal({ duplicateNo: 2 }) });
    const dupOut = text(plainReceiptLayout(dup, at32, { ...labels, duplicate: "KOPJE" }, null));
    expect(dupOut).toContain("[C]\n[B+]*** KOPJE 2 ***\n[B-][L]");
    // A fiscal receipt without payments has no payment block, and no rate notes with one rate.
    expect(dupOut).not.toContain("Cash");
  });

  it("adds the change once, to the last of several cash payments", () => {
    const r = receipt({
      total: 15,
      sales: [line({ total: 15, quantity: 1 })],
      fiscal: fiscal({
        change: 500,
        payments: [
          { method: "CASH", amount: 500 },
          { method: "CARD", amount: 500 },
          { method: "CASH", amount: 500 },
          { method: "VOUCHER", amount: 100 },
        ],
      }),
    });
    const out = text(plainReceiptLayout(r, at32, labels, null));
    expect(out).toContain(["", pad("Cash", "5.00"), pad("Card", "5.00"), pad("Cash", "10.00"), pad("Change", "5.00"), ""].join("\n"));
    expect(out).not.toContain("VOUCHER");
  });

  it("wraps a long name so the amount stands on its last piece", () => {
    const name = "A".repeat(60);
    const r = receipt({ total: 1234.5, sales: [line({ productName: name, total: 1234.5 })] });
    const out = text(plainReceiptLayout(r, at32, labels, null));
    // 32 - "1234.50".length - 1 = 24 code points a piece.
    expect(out).toContain(["A".repeat(24), "A".repeat(24), pad("A".repeat(12), "1234.50"), ""].join("\n"));
  });

  it("shows what is left on account and the client of a stored client record", () => {
    const r = receipt({
      total: 10,
      amountPaid: 4,
      storeDebt: true,
      selectedClient: JSON.stringify({ businessName: " ", ownerName: " Dren Krasniqi " }),
      sales: [line({ total: 10 })],
    });
    const out = text(plainReceiptLayout(r, at32, labels, null));
    expect(out).toContain("\nDren Krasniqi\n");
    expect(out).toContain(pad("On account", "6.00"));
    expect(out).not.toContain("Paid");
    expect(text(plainReceiptLayout({ ...r, selectedClient: "{not json" }, at32, labels, null))).not.toContain("Dren");
  });

  it("keeps control characters of names out of the printer's commands", () => {
    const r = receipt({ total: 1, sales: [line({ productName: "Cut\u001bpHere\u001dV" })] });
    for (const codePage of ["cp858", "utf8"]) {
      const bytes = plainReceiptLayout(r, { codePage }, labels, null);
      expect(hex(bytes)).not.toContain("1B 70");
      expect(text(bytes)).toContain("Cut?pHere?V");
    }
  });
});

const qrRows = (n: number) =>
  Array.from({ length: n }, (_, y) => Array.from({ length: n }, (_, x) => (x < 7 && y < 7) || (x + y) % 3 === 0 ? "1" : "0").join(""));

const coupon = (over: Partial<AtkCoupon>): AtkCoupon => ({
  kind: "SALE",
  couponId: 70000000012,
  ts: saleTime,
  sefId: "12-810000001-3",
  verificationNo: "1234567890123456",
  dailyNo: 7,
  qrModules: qrRows(21),
  offline: false,
  reference: null,
  ...over,
});

const couponReceipt = (c: AtkCoupon, over: Partial<ReceiptFiscalInfo> = {}) =>
  receipt({
    total: 11,
    clientName: "Blerta Shop",
    sales: [
      line({ productName: "Bukë", quantity: 2, total: 2, vatRateBp: 800 }),
      line({ productName: "Verë", total: 9, discount: 10, discountPrice: 1, vatRateBp: 1800 }),
      line({ productName: "Ujë", total: 0, quantity: 0 }),
    ],
    fiscal: fiscal({
      vat: [
        { rateBp: 800, base: 185, vat: 15 },
        { rateBp: 1800, base: 763, vat: 137 },
      ],
      ht: 948,
      tva: 152,
      change: 900,
      payments: [{ method: "CASH", amount: 1100 }],
      atk: {
        coupon: c,
        taxpayer: "ACME SH.P.K.",
        location: "Prishtinë",
        unitNumber: "12",
        nui: "810000001",
        zeroGroup: "C",
        operator: "Arta",
        reason: "Gabim",
      },
      ...over,
    }),
  });

describe("widths count what is printed", () => {
  // Decomposed accents print as one column, "€" as "EUR" on cp852.
  it.each(["cp858", "cp852", "cp1252"])("every line of a plain receipt fits the width on %s, rows exactly", (codePage) => {
    const W = 32;
    const r = receipt({
      total: 12.5,
      sales: [line({ productName: "Kafe\u0301 e zeze\u0301 me qumeshte\u0308 dhe sheqer", total: 12.5, vatRateBp: 1800 })],
      fiscal: fiscal({ vat: [{ rateBp: 1800, base: 1059, vat: 191 }], ht: 1059, tva: 191 }),
    });
    const bytes = plainReceiptLayout(r, { codePage, lineWidth: W }, { ...labels, currency: "€", excludingVat: "Pa TVSH-se\u0308" }, {
      name: "Ku\u0308rbis Café",
    });
    const lines = text(bytes)
      .split("\n")
      .map((l) => l.replace(/\[[A-Z0-9 x+-]+\]/g, ""));
    for (const l of lines) expect(Array.from(l).length, l).toBeLessThanOrEqual(W);
    const rows = lines.filter((l) => /\d\.\d\d( EUR| €)?$/.test(l));
    expect(rows.length).toBeGreaterThan(1);
    for (const l of rows) expect(Array.from(l).length, l).toBe(W);
    expect(lines).toContain("VAT".padEnd(8) + "Pa TVSH-së".padStart(12) + "VAT".padStart(12));
  });
});

describe("couponReceiptLayout", () => {
  it("prints a sale coupon with its Albanian texts, QR code and daily number", () => {
    const out = text(couponReceiptLayout(couponReceipt(coupon({})), at32, { name: "Acme", address: "Rr. 1", vatNumber: "330" }));
    expect(out).toBe(
      [
        "[INIT][CP 19][C][B+]ACME SH.P.K.",
        "[B-]Acme",
        "ADRESA: Rr. 1",
        "VENDI: Prishtinë",
        "NJËSIA: 12",
        "NUI: 810000001",
        "NUMRI I TVSH-SË: 330",
        "PUNËTORI: Arta",
        "-".repeat(32),
        "[B+]KUPON FISKAL",
        "[B-][L]" + "-".repeat(32),
        "Bukë",
        pad("  2 x 1.00", "2.00 D"),
        "Verë",
        // The unit price is the line amount after discount over the quantity.
        pad("  1 x 9.00", "10.00 E"),
        pad("  ULJE", "-1.00  "),
        "Ujë",
        pad("  0 x 0.00", "0.00 C"),
        "-".repeat(32),
        "[B+]" + pad("TOTALI PËR PAGESË", "11.00 EUR"),
        "[B-]" + pad("KESH", "11.00"),
        pad("TVSH D 8%", "0.15"),
        pad("TVSH E 18%", "1.37"),
        pad("TOTALI PA TVSH", "9.48"),
        pad("ARTIKUJ", "3"),
        pad("KUSURI", "9.00"),
        "-".repeat(32),
        pad("NR. I KUPONIT", "70000000012"),
        pad("DATA DHE ORA", "16/12/2026 09:05"),
        pad("NR. IDENTIFIKUES I SEF", ""),
        "[R]12-810000001-3",
        "[L]" + pad("NUIKF", "1234567890123456"),
        pad("KUPON FISKAL DITOR NR.", "0007"),
        "[C][QR 21][B+]RKS",
        "[B-]e-kuponi",
        "Blerta Shop",
        "[L][CUT]",
      ].join("\n"),
    );
    const qr = decodeEscPos(couponReceiptLayout(couponReceipt(coupon({})), at32, null)).qrs[0];
    expect(qr).toEqual({ modules: qrRows(21), dotsPerModule: 4 });
    expect(decodeEscPos(couponReceiptLayout(couponReceipt(coupon({})), {}, null)).qrs[0].dotsPerModule).toBe(5);
  });

  it("prints a return negative except its VAT, with the original coupon and the reason", () => {
    const c = coupon({ kind: "RETURN", offline: true, reference: { couponId: 70000000001, ts: saleTime } });
    const out = text(couponReceiptLayout(couponReceipt(c, { duplicateNo: 1 }), at32, { name: "acme sh.p.k." }));
    expect(out).toContain("[B+]KUPON FISKAL KTHIMI\n*** KOPJE E KUPONIT ***\n*** OFFLINE ***\n[B-]");
    expect(out).toContain("KUPON FISKAL NR. 70000000001\nDATË: 16/12/2026 09:05\nARSYEJA E KTHIMIT: Gabim\n");
    expect(out).toContain("[L]" + "-".repeat(32) + "\nKTHIMI I ARTIKUJVE\n");
    expect(out).toContain(pad("  2 x 1.00", "-2.00 D"));
    expect(out).toContain("[B+]" + pad("TOTALI I KTHIMIT", "-11.00 EUR"));
    expect(out).toContain(pad("KESH", "-11.00"));
    expect(out).toContain(pad("TVSH E 18%", "1.37") + "\n" + pad("TOTALI PA TVSH", "9.48"));
    expect(out).toContain(pad("ARTIKUJ TË KTHYER", "3"));
    expect(out).not.toContain("KUSURI");
    // The business name equal to the taxpayer but for case is not repeated.
    expect(out).toContain("[B+]ACME SH.P.K.\n[B-]ADRESA".slice(0, 18));
    expect(out).not.toContain("acme sh.p.k.");
  });

  it("prints a cancellation with positive amounts and its reason", () => {
    const c = coupon({ kind: "CANCEL", reference: { couponId: 70000000001, ts: saleTime } });
    const out = text(couponReceiptLayout(couponReceipt(c), { lineWidth: 48 }, null));
    expect(out).toContain("[B+]KUPON FISKAL I ANULUAR\n[B-]");
    expect(out).toContain("ARSYEJA E ANULIMIT: Gabim\n");
    expect(out).toContain(pad("TOTALI PËR PAGESË", "11.00 EUR", 48));
    expect(out).toContain(pad("KESH", "11.00", 48));
    expect(out).not.toContain("ARSYEJA E KTHIMIT");
    expect(out).not.toContain("KUSURI");
  });

  it("spells the Albanian letters with the code page, and € as EUR on cp852", () => {
    const bytes = couponReceiptLayout(couponReceipt(coupon({})), { codePage: "cp852" }, null);
    expect(text(bytes)).toContain("[CP 18]");
    expect(text(bytes)).toContain("TOTALI PËR PAGESË");
  });
});
