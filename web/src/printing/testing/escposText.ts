// Test-only: renders ESC/POS bytes as tagged text so layout expectations stay
// short. Tags: [INIT] [CP n] [L] [C] [R] [B+] [B-] [WxH] [QR n] [CUT]; text
// is decoded with the selected table; every LF ends a line. Unknown command
// bytes fail the decode loudly.
import { codePageUpperHalves } from "../codePageTables";

const tables: Record<number, readonly (number | null)[]> = {
  19: codePageUpperHalves.cp858,
  18: codePageUpperHalves.cp852,
  16: codePageUpperHalves.cp1252,
};

export interface DecodedQr {
  modules: string[];
  dotsPerModule: number;
}

export interface Decoded {
  text: string;
  qrs: DecodedQr[];
}

export function decodeEscPos(bytes: Uint8Array): Decoded {
  let out = "";
  let table: readonly (number | null)[] | undefined;
  let pendingUtf8: number[] = [];
  const qrs: DecodedQr[] = [];
  const flushUtf8 = () => {
    if (pendingUtf8.length) out += new TextDecoder().decode(Uint8Array.from(pendingUtf8));
    pendingUtf8 = [];
  };
  let i = 0;
  const at = (k: number) => {
    if (i + k >= bytes.length) throw new Error(`truncated command at ${i}`);
    return bytes[i + k];
  };
  while (i < bytes.length) {
    const b = bytes[i];
    if (b === 0x1b || b === 0x1d || b === 0x1c) flushUtf8();
    if (b === 0x1b && at(1) === 0x40) {
      out += "[INIT]";
      table = undefined;
      i += 2;
    } else if (b === 0x1c && at(1) === 0x2e) {
      i += 2;
    } else if (b === 0x1b && at(1) === 0x74) {
      table = tables[at(2)];
      out += `[CP ${at(2)}]`;
      i += 3;
    } else if (b === 0x1b && at(1) === 0x61) {
      out += ["[L]", "[C]", "[R]"][at(2)] ?? `[A${at(2)}]`;
      i += 3;
    } else if (b === 0x1b && at(1) === 0x45) {
      out += at(2) ? "[B+]" : "[B-]";
      i += 3;
    } else if (b === 0x1d && at(1) === 0x21) {
      out += `[${(at(2) >> 4) + 1}x${(at(2) & 15) + 1}]`;
      i += 3;
    } else if (b === 0x1b && at(1) === 0x64) {
      if (at(2) !== 4 || at(3) !== 0x1d || at(4) !== 0x56 || at(5) !== 0x42 || at(6) !== 0) {
        throw new Error(`unexpected feed/cut at ${i}`);
      }
      out += "[CUT]";
      i += 7;
    } else if (b === 0x1d && at(1) === 0x76 && at(2) === 0x30 && at(3) === 0) {
      const rowBytes = at(4) | (at(5) << 8);
      const dots = at(6) | (at(7) << 8);
      const start = i + 8;
      const raster = bytes.subarray(start, start + rowBytes * dots);
      if (raster.length !== rowBytes * dots) throw new Error("truncated raster");
      const qr = rasterModules(raster, rowBytes, dots);
      qrs.push(qr);
      out += `[QR ${qr.modules.length}]`;
      i = start + rowBytes * dots;
    } else if (b === 0x1b || b === 0x1d || b === 0x1c) {
      throw new Error(`unknown command ${b.toString(16)} ${at(1).toString(16)} at ${i}`);
    } else if (b === 0x0a) {
      flushUtf8();
      out += "\n";
      i += 1;
    } else {
      if (!table) {
        pendingUtf8.push(b);
      } else if (b < 128) {
        out += String.fromCharCode(b);
      } else {
        const cp = table[b - 128];
        out += cp === null ? "\uFFFD" : String.fromCodePoint(cp);
      }
      i += 1;
    }
  }
  flushUtf8();
  return { text: out, qrs };
}

/** The square image's modules; the quiet zone is two modules wide. */
function rasterModules(raster: Uint8Array, rowBytes: number, dots: number): DecodedQr {
  const dot = (x: number, y: number) => (raster[y * rowBytes + (x >> 3)] & (0x80 >> (x & 7))) !== 0;
  let firstBlack = -1;
  for (let y = 0; y < dots && firstBlack < 0; y++) {
    for (let x = 0; x < dots; x++) {
      if (dot(x, y)) {
        firstBlack = x;
        break;
      }
    }
  }
  if (firstBlack <= 0) return { modules: [], dotsPerModule: 0 };
  const s = firstBlack / 2;
  const n = dots / s - 4;
  const modules: string[] = [];
  for (let my = 0; my < n; my++) {
    let row = "";
    for (let mx = 0; mx < n; mx++) row += dot((mx + 2) * s, (my + 2) * s) ? "1" : "0";
    modules.push(row);
  }
  return { modules, dotsPerModule: s };
}

export const hex = (bytes: Uint8Array | number[]) =>
  Array.from(bytes, (b) => b.toString(16).padStart(2, "0").toUpperCase()).join(" ");
