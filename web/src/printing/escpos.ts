// ESC/POS byte builder: text in one of four code pages, word wrap, two-column
// rows, rules, alignment, character size, bold, a QR code as a raster image
// and the cut. The native side writes the bytes to the printer unchanged.
import { codePageUpperHalves } from "./codePageTables";
import { cents, centsText, type Cents } from "../platform/money";

export const receiptCodePages = ["cp858", "cp852", "cp1252", "utf8"] as const;
export type ReceiptCodePage = (typeof receiptCodePages)[number];

export const receiptLineWidths = [32, 42, 48] as const;

type TablePage = Exclude<ReceiptCodePage, "utf8">;

// The byte sent with ESC t to select each table.
const codePageSelector: Record<TablePage, number> = { cp858: 19, cp852: 18, cp1252: 16 };

const codePageTables: Record<TablePage, Map<number, number>> = {
  cp858: tableOf(codePageUpperHalves.cp858),
  cp852: tableOf(codePageUpperHalves.cp852),
  cp1252: tableOf(codePageUpperHalves.cp1252),
};

function tableOf(upper: readonly (number | null)[]): Map<number, number> {
  const map = new Map<number, number>();
  upper.forEach((codePoint, i) => {
    if (codePoint !== null) map.set(codePoint, 128 + i);
  });
  return map;
}

/** A configured code page, "cp858" for anything unknown or absent. */
export function effectiveCodePage(codePage: string | undefined | null): ReceiptCodePage {
  return (receiptCodePages as readonly string[]).includes(codePage ?? "") ? (codePage as ReceiptCodePage) : "cp858";
}

/** A configured line width, 42 for anything but 32, 42 and 48. */
export function effectiveLineWidth(width: number | undefined | null): number {
  return (receiptLineWidths as readonly number[]).includes(width ?? 0) ? (width as number) : 42;
}

const QUESTION = 63;
const COMBINING = /[\u0300-\u036f]/gu;
const utf8Encoder = new TextEncoder();

// In UTF-8 the printer would obey C0 controls and DEL inside a text (a name
// could cut the paper or kick the drawer open), so they print as "?".
// eslint-disable-next-line no-control-regex
const UTF8_CONTROLS = /[\u0000-\u001f\u007f]/gu;

/**
 * The text as the printer shows it on the code page, one character a column:
 * composed (NFC), with what the page lacks put the way it is printed ("EUR",
 * the base letter without its accents, "?"). Widths are measured on this
 * text, so rows and wrapping count what is printed.
 */
export function printedText(text: string, codePage: ReceiptCodePage): string {
  if (codePage === "utf8") return text.replace(UTF8_CONTROLS, "?");
  const table = codePageTables[codePage];
  const prints = (ch: string) => {
    const cp = ch.codePointAt(0)!;
    return (cp >= 32 && cp <= 126) || table.has(cp);
  };
  let out = "";
  for (const ch of text.normalize("NFC")) {
    if (prints(ch)) {
      out += ch;
    } else if (ch === "\u20ac") {
      out += "EUR"; // where the page has no euro sign
    } else {
      for (const part of ch.normalize("NFD").replace(COMBINING, "")) out += prints(part) ? part : "?";
    }
  }
  return out;
}

export function encodeForCodePage(text: string, codePage: ReceiptCodePage): Uint8Array {
  const printed = printedText(text, codePage);
  if (codePage === "utf8") return utf8Encoder.encode(printed);
  const table = codePageTables[codePage];
  const out: number[] = [];
  for (const ch of printed) {
    const cp = ch.codePointAt(0)!;
    out.push(cp < 128 ? cp : (table.get(cp) ?? QUESTION));
  }
  return Uint8Array.from(out);
}

// A column is a character with the combining marks that follow it: on a
// table page no mark is left once printed; in UTF-8 the printer draws a mark
// over the character before it.
const COLUMN = /\P{M}\p{M}*|\p{M}+/gu;
const columnsOf = (text: string): string[] => text.match(COLUMN) ?? [];

/** The number of columns a printed text takes. */
export function columnCount(text: string): number {
  return columnsOf(text).length;
}

export function wrapWords(text: string, width: number): string[] {
  const lines: string[] = [];
  let current: string[] = [];
  for (const word of text.split(/\s+/u).filter((w) => w !== "")) {
    let rest = columnsOf(word);
    while (rest.length > width) {
      if (current.length) lines.push(current.join(""));
      current = [];
      lines.push(rest.slice(0, width).join(""));
      rest = rest.slice(width);
    }
    if (!rest.length) continue;
    if (!current.length) {
      current = rest;
    } else if (current.length + 1 + rest.length <= width) {
      current = [...current, " ", ...rest];
    } else {
      lines.push(current.join(""));
      current = rest;
    }
  }
  lines.push(current.join(""));
  return lines;
}

export function padRow(left: string, right: string, width: number): string {
  const r = columnsOf(right);
  const l = columnsOf(left).slice(0, Math.max(0, width - r.length - 1));
  return l.join("") + " ".repeat(Math.max(1, width - l.length - r.length)) + right;
}

export { centsText };

/**
 * A printed amount in currency units as whole cents, halves away from zero so
 * a refund prints as the sale's mirror; 1.005 and similar binary fractions
 * round the way the amount was meant.
 */
export function unitsCents(amount: number): Cents {
  const whole = Math.round(Math.abs(amount) * 100 + 1e-7);
  return cents(amount < 0 ? -whole : whole);
}

/** An amount in currency units with exactly two decimals. */
export function unitsText(amount: number): string {
  return centsText(unitsCents(amount));
}

function percentNumber(bp: number): string {
  return String(Number((bp / 100).toFixed(2)));
}

/** Basis points as a percentage without a blank: 1800 gives "18%". */
export function percentText(bp: number): string {
  return `${percentNumber(bp)}%`;
}

/** Basis points as a percentage with a blank: 1800 gives "18 %". */
export function vatRateText(bp: number): string {
  return `${percentNumber(bp)} %`;
}

export type Alignment = "left" | "center" | "right";

export class EscPosReceiptBuilder {
  private readonly bytes: number[] = [];
  readonly codePage: ReceiptCodePage;
  readonly width: number;

  constructor(codePage: ReceiptCodePage = "cp858", width = 42) {
    this.codePage = codePage;
    this.width = width;
    this.push(0x1b, 0x40);
    if (codePage !== "utf8") this.push(0x1c, 0x2e, 0x1b, 0x74, codePageSelector[codePage]);
  }

  private push(...values: number[]): this {
    for (const v of values) this.bytes.push(v);
    return this;
  }

  private append(data: Uint8Array): this {
    for (const v of data) this.bytes.push(v);
    return this;
  }

  /** The text as this printer prints it (see printedText). */
  printed(text: string): string {
    return printedText(text, this.codePage);
  }

  /** The columns the text takes once printed. */
  columns(text: string): number {
    return columnCount(this.printed(text));
  }

  /** The printed text's lines at the given width; white space splits words, as in wrapWords. */
  wrap(text: string, width: number): string[] {
    return wrapWords(this.printed(text.replace(/\s+/gu, " ")), width);
  }

  line(text = ""): this {
    return this.append(encodeForCodePage(text, this.codePage)).push(0x0a);
  }

  wrapped(text: string): this {
    for (const piece of this.wrap(text, this.width)) this.line(piece);
    return this;
  }

  row(left: string, right: string): this {
    return this.line(padRow(this.printed(left), this.printed(right), this.width));
  }

  rule(character = "-"): this {
    return this.line(columnsOf(this.printed(character.repeat(this.width))).slice(0, this.width).join(""));
  }

  align(alignment: Alignment | string): this {
    return this.push(0x1b, 0x61, alignment === "left" ? 0 : alignment === "center" ? 1 : 2);
  }

  size(widthFactor: number, heightFactor: number): this {
    const hold = (f: number) => (Number.isFinite(f) ? Math.min(8, Math.max(1, Math.round(f))) : 1);
    return this.push(0x1d, 0x21, (hold(widthFactor) - 1) * 16 + (hold(heightFactor) - 1));
  }

  bold(on: boolean): this {
    return this.push(0x1b, 0x45, on ? 1 : 0);
  }

  /** The QR code as a raster image with a quiet zone of two modules. */
  qr(rows: readonly string[], dotsPerModule: number): this {
    const n = rows.length;
    if (n === 0) return this;
    const s = Math.max(1, Math.round(dotsPerModule));
    const dots = (n + 4) * s;
    const rowBytes = Math.ceil(dots / 8);
    this.push(0x1d, 0x76, 0x30, 0x00, rowBytes & 0xff, rowBytes >> 8, dots & 0xff, dots >> 8);
    const raster = new Uint8Array(rowBytes);
    for (let y = 0; y < dots; y++) {
      raster.fill(0);
      const my = Math.floor(y / s) - 2;
      const text = my >= 0 && my < n ? rows[my] : undefined;
      if (text !== undefined) {
        for (let x = 0; x < dots; x++) {
          const mx = Math.floor(x / s) - 2;
          if (mx >= 0 && mx < n && text[mx] === "1") raster[x >> 3] |= 0x80 >> (x & 7);
        }
      }
      this.append(raster);
    }
    return this;
  }

  cut(): this {
    return this.push(0x1b, 0x64, 0x04, 0x1d, 0x56, 0x42, 0x00);
  }

  toBytes(): Uint8Array {
    return Uint8Array.from(this.bytes);
  }
}
