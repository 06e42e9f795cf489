import { describe, expect, it } from "vitest";
import { codePageUpperHalves } from "./codePageTables";
import {
  centsText,
  effectiveLineWidth,
  encodeForCodePage,
  EscPosReceiptBuilder,
  padRow,
  percentText,
  unitsText,
  vatRateText,
  wrapWords,
  type ReceiptCodePage,
} from "./escpos";
import { decodeEscPos, hex } from "./testing/escposText";

const bytesOf = (text: string, page: ReceiptCodePage) => Array.from(encodeForCodePage(text, page));

describe("code page tables", () => {
  it.each([
    ["cp858", 0xd3, "Ë"],
    ["cp858", 0x87, "ç"],
    ["cp858", 0xd5, "€"],
    ["cp858", 0x80, "Ç"],
    ["cp858", 0xff, "\u00a0"],
    ["cp852", 0x89, "ë"],
    ["cp852", 0xa9, "ę"],
    ["cp852", 0xe6, "Š"],
    ["cp1252", 0x80, "€"],
    ["cp1252", 0x9f, "Ÿ"],
    ["cp1252", 0xa0, "\u00a0"],
    ["cp1252", 0xff, "ÿ"],
  ] as const)("%s byte %i is %s", (page, byte, ch) => {
    expect(codePageUpperHalves[page][byte - 128]).toBe(ch.codePointAt(0));
  });

  it("leaves the five undefined Windows-1252 positions empty and fills 160-255 with U+00A0-U+00FF", () => {
    const cp1252 = codePageUpperHalves.cp1252;
    expect([0x81, 0x8d, 0x8f, 0x90, 0x9d].map((b) => cp1252[b - 128])).toEqual([null, null, null, null, null]);
    expect(cp1252.filter((c) => c === null)).toHaveLength(5);
    for (let b = 160; b < 256; b++) expect(cp1252[b - 128]).toBe(b);
    for (const page of ["cp858", "cp852"] as const) {
      const t = codePageUpperHalves[page];
      expect(t.every((c) => c !== null)).toBe(true);
      expect(new Set(t).size).toBe(128);
    }
  });
});

describe("encodeForCodePage", () => {
  it.each([
    ["Ë", "cp858", [211]],
    ["ç", "cp858", [135]],
    ["€", "cp858", [213]],
    ["€", "cp852", [69, 85, 82]],
    ["ë", "cp852", [137]],
    ["€", "cp1252", [128]],
    ["ş", "cp858", [115]],
    ["ć", "cp858", [99]],
    ["中", "cp858", [63]],
    ["中", "cp852", [63]],
    ["中", "cp1252", [63]],
    ["a\tb\u001b", "cp858", [97, 63, 98, 63]],
    ["\u007f\u0085", "cp1252", [63, 63]],
    // Decomposed input is composed first: e + U+0308 is the one byte of "ë".
    ["e\u0308", "cp852", [137]],
    // A ligature decomposes into letters of its own only by compatibility: "?".
    ["ﬁ", "cp858", [63]],
    // Astral characters count as one: one "?".
    ["😀x", "cp858", [63, 120]],
  ] as const)("%j on %s", (text, page, bytes) => {
    expect(bytesOf(text, page)).toEqual(bytes);
  });

  it("sends UTF-8 as it is but prints C0 controls and DEL as ?", () => {
    expect(bytesOf("Ë€", "utf8")).toEqual([0xc3, 0x8b, 0xe2, 0x82, 0xac]);
    // A cut (GS V) and the drawer kick (ESC p) inside a product name.
    expect(bytesOf("A\u001dVB\u001bp\u0000\u00197\u007f", "utf8")).toEqual([65, 63, 86, 66, 63, 112, 63, 63, 55, 63]);
  });
});

describe("wrapWords and padRow", () => {
  it.each([
    ["", 10, [""]],
    ["   ", 10, [""]],
    ["one two three", 7, ["one two", "three"]],
    ["one  two\tthree", 13, ["one two three"]],
    ["abcdefghij", 4, ["abcd", "efgh", "ij"]],
    ["xy abcdefghij k", 4, ["xy", "abcd", "efgh", "ij k"]],
    ["abcdefgh", 4, ["abcd", "efgh"]],
    ["ëëëëë ë", 5, ["ëëëëë", "ë"]],
  ] as const)("wrapWords(%j, %i)", (text, width, lines) => {
    expect(wrapWords(text, width)).toEqual(lines);
  });

  it.each([
    ["Total", "12.50", 32, "Total" + " ".repeat(22) + "12.50"],
    ["A very long left text that goes on", "9.99", 20, "A very long lef 9.99"],
    ["Left", "R".repeat(32), 32, " " + "R".repeat(32)],
    ["Left", "R".repeat(40), 32, " " + "R".repeat(40)],
    ["Ëë", "1", 5, "Ëë  1"],
  ] as const)("padRow(%j, %j, %i)", (left, right, width, row) => {
    expect(padRow(left, right, width)).toBe(row);
  });
});

describe("columns count what is printed", () => {
  const spaces = (n: number) => Array<number>(n).fill(32);
  const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
  // A name, the code page, the name as the printer shows it and the columns that takes.
  it.each([
    ["Cafe\u0301 Cre\u0300me", "cp858", "Café Crème", 10],
    ["Kafe\u0308 5€", "cp852", "Kafë 5EUR", 9],
    ["Pa\u0303o ﬁno €", "cp1252", "Pão ?no €", 9],
    ["Ło\u0301dz\u0301 中", "cp858", "?ódz ?", 6],
    ["Cafe\u0301 Cre\u0300me", "utf8", "Cafe\u0301 Cre\u0300me", 10],
  ] as const)("%j on %s", (name, page, printed, columns) => {
    const bytes = (text: string) => bytesOf(text, page);
    const W = 32;
    const row = new EscPosReceiptBuilder(page, W).row(name, "12.50").toBytes();
    expect(Array.from(row.slice(new EscPosReceiptBuilder(page, W).toBytes().length))).toEqual([
      ...bytes(printed),
      ...spaces(W - columns - 5),
      ...ascii("12.50\n"),
    ]);
    // Three names just wider than two: the first two share a line.
    const narrow = 2 * columns + 1;
    const builder = new EscPosReceiptBuilder(page, narrow);
    const start = builder.toBytes().length;
    builder.wrapped(`${name} ${name} ${name}`).rule("€");
    const rule = page === "cp852" ? ascii("EUR".repeat(narrow).slice(0, narrow)) : bytes("€".repeat(narrow));
    expect(Array.from(builder.toBytes().slice(start))).toEqual([
      ...bytes(`${printed} ${printed}`),
      10,
      ...bytes(printed),
      10,
      ...rule,
      10,
    ]);
  });
});

describe("number texts", () => {
  it.each([
    [0, "0.00"],
    [1, "1.00"],
    [1.005, "1.01"],
    [12.5, "12.50"],
    [-3.05, "-3.05"],
    [-0, "0.00"],
    [-0.001, "0.00"],
    [0.1 + 0.2, "0.30"],
  ])("unitsText(%d) = %s", (n, text) => expect(unitsText(n)).toBe(text));

  it.each([
    [0, "0.00"],
    [5, "0.05"],
    [1500, "15.00"],
    [-305, "-3.05"],
    [-0.4, "0.00"],
    [2 ** 53 + 2, "90071992547409.94"],
    [10n ** 20n + 7n, "1000000000000000000.07"],
  ])("centsText(%s) = %s", (n, text) => expect(centsText(n)).toBe(text));

  it.each([
    [1800, "18%", "18 %"],
    [850, "8.5%", "8.5 %"],
    [0, "0%", "0 %"],
    [1234, "12.34%", "12.34 %"],
    [800, "8%", "8 %"],
  ])("percent of %i bp", (bp, receipt, dialog) => {
    expect(percentText(bp)).toBe(receipt);
    expect(vatRateText(bp)).toBe(dialog);
  });

  it("takes any width other than 32, 42 and 48 as 42", () => {
    expect([32, 42, 48, 40, 0, undefined, 47.5].map((w) => effectiveLineWidth(w))).toEqual([32, 42, 48, 42, 42, 42, 42]);
  });
});

describe("EscPosReceiptBuilder", () => {
  it.each([
    ["cp858", "1B 40 1C 2E 1B 74 13"],
    ["cp852", "1B 40 1C 2E 1B 74 12"],
    ["cp1252", "1B 40 1C 2E 1B 74 10"],
    ["utf8", "1B 40"],
  ] as const)("initialises %s", (page, bytes) => {
    expect(hex(new EscPosReceiptBuilder(page, 42).toBytes())).toBe(bytes);
  });

  it.each([
    [2, 2, "1D 21 11"],
    [1, 2, "1D 21 01"],
    [1, 1, "1D 21 00"],
    [0, 12, "1D 21 07"],
    [12, 0, "1D 21 70"],
    [2.4, 1.6, "1D 21 11"],
  ])("size(%d, %d)", (w, h, bytes) => {
    expect(hex(new EscPosReceiptBuilder("utf8").size(w, h).toBytes().slice(2))).toBe(bytes);
  });

  it("appends alignment, bold, rule, row and cut", () => {
    const b = new EscPosReceiptBuilder("cp858", 32)
      .align("left")
      .align("center")
      .align("other")
      .bold(true)
      .bold(false)
      .rule()
      .rule("=")
      .row("Total", "12.50")
      .wrapped("one two")
      .line()
      .cut();
    expect(hex(b.toBytes().slice(7, 19))).toBe("1B 61 00 1B 61 01 1B 61 02 1B 45 01");
    expect(hex(b.toBytes().slice(-7))).toBe("1B 64 04 1D 56 42 00");
    expect(decodeEscPos(b.toBytes()).text).toBe(
      "[INIT][CP 19][L][C][R][B+][B-]" +
        "-".repeat(32) + "\n" + "=".repeat(32) + "\n" + "Total" + " ".repeat(22) + "12.50\n" + "one two\n\n[CUT]",
    );
  });

  it("draws a 21 x 21 QR code at 5 dots a module as a 125 x 125 raster with a quiet zone", () => {
    const rows = Array.from({ length: 21 }, (_, y) =>
      Array.from({ length: 21 }, (_, x) => ((x * 7 + y * 3) % 5 === 0 || x === 0 ? "1" : "0")).join(""),
    );
    const bytes = new EscPosReceiptBuilder("utf8").qr(rows, 5).toBytes();
    expect(hex(bytes.slice(2, 10))).toBe("1D 76 30 00 10 00 7D 00");
    expect(bytes.length).toBe(2 + 8 + 16 * 125);
    const raster = bytes.slice(10);
    const dot = (x: number, y: number) => (raster[y * 16 + (x >> 3)] >> (7 - (x & 7))) & 1;
    // Quiet zone of 10 dots, then module (0, 0) is black, its 5 x 5 dots all set.
    for (let y = 0; y < 125; y++) for (let x = 0; x < 10; x++) expect(dot(x, y)).toBe(0);
    for (let y = 10; y < 15; y++) for (let x = 10; x < 15; x++) expect(dot(x, y)).toBe(1);
    // Dots past the image's 125th column stay clear.
    for (let y = 0; y < 125; y++) for (let x = 125; x < 128; x++) expect(dot(x, y)).toBe(0);
    for (let my = 0; my < 21; my++) {
      for (let mx = 0; mx < 21; mx++) {
        expect(dot(10 + mx * 5 + 2, 10 + my * 5 + 4)).toBe(rows[my][mx] === "1" ? 1 : 0);
      }
    }
    expect(decodeEscPos(bytes).qrs[0]).toEqual({ modules: rows, dotsPerModule: 5 });
  });

  it("adds nothing for an empty QR code", () => {
    expect(hex(new EscPosReceiptBuilder("utf8").qr([], 5).toBytes())).toBe("1B 40");
  });
});
