// A receipt built by the front end goes through the real native command path:
// PrintDispatcher -> the seam -> marlune-invoke (the command table on stdin)
// -> fiscal_print -> a TCP listener of this test. The bytes must arrive
// exactly, and the QR raster must decode (zbar) to the coupon's QR text.
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setNativeBackend } from "../../src/platform/native/channel";
import { CONFIG_KEY, resetPrinterConfig } from "../../src/printing/config";
import { PrintDispatcher } from "../../src/printing/dispatch";
import { couponReceiptLayout, plainReceiptLayout } from "../../src/printing/layouts";
import { setPrintingPlatform } from "../../src/printing/platform";
import type { PrintableReceipt } from "../../src/printing/receipt";

const INVOKE = process.env.MARLUNE_INVOKE ?? "";

/** marlune-invoke as the native backend: one request line, one answer line. */
class Invoker {
  private readonly proc: ChildProcessWithoutNullStreams;
  private readonly waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private line = 0;
  private buffer = "";
  readonly dataDir = mkdtempSync(path.join(os.tmpdir(), "marlune-print-"));

  constructor(binary: string) {
    this.proc = spawn(binary, ["--secrets=memory"], {
      env: { ...process.env, XDG_DATA_HOME: this.dataDir, HOME: this.dataDir },
    });
    this.proc.stdout.setEncoding("utf8");
    this.proc.stdout.on("data", (chunk: string) => {
      this.buffer += chunk;
      let nl: number;
      while ((nl = this.buffer.indexOf("\n")) >= 0) {
        const answer = JSON.parse(this.buffer.slice(0, nl)) as { line: number; ok?: unknown; err?: string };
        this.buffer = this.buffer.slice(nl + 1);
        const w = this.waiting.get(answer.line);
        this.waiting.delete(answer.line);
        if ("err" in answer) w?.reject(answer.err);
        else w?.resolve(answer.ok);
      }
    });
  }

  call(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const n = ++this.line;
    return new Promise((resolve, reject) => {
      this.waiting.set(n, { resolve, reject });
      this.proc.stdin.write(JSON.stringify({ cmd, args }) + "\n");
    });
  }

  async close(): Promise<void> {
    const exited = new Promise((r) => this.proc.once("exit", r));
    this.proc.stdin.end();
    await exited;
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}

/** A printer on 127.0.0.1: each connection's bytes, once the client closes it. */
function printer() {
  const jobs: Buffer[] = [];
  const listeners: ((b: Buffer) => void)[] = [];
  const server = net.createServer((socket) => {
    const parts: Buffer[] = [];
    socket.on("data", (d) => parts.push(Buffer.from(d)));
    socket.on("end", () => {
      const job = Buffer.concat(parts);
      jobs.push(job);
      listeners.splice(0).forEach((l) => l(job));
      socket.end();
    });
  });
  const ready = new Promise<number>((resolve) => server.listen(0, "127.0.0.1", () => resolve((server.address() as net.AddressInfo).port)));
  return {
    ready,
    nextJob: () => new Promise<Buffer>((resolve) => listeners.push(resolve)),
    close: () => new Promise((r) => server.close(r)),
  };
}

/** The QR modules of a text as the native side draws them (libqrencode, level M, 8-bit hint). */
function qrModules(text: string): string[] {
  const art = execFileSync("qrencode", ["-l", "M", "-m", "0", "-t", "ASCII", "-o", "-", text], { encoding: "utf8" });
  return art
    .split("\n")
    .filter((l) => l.length > 0)
    .map((l) => Array.from({ length: l.length / 2 }, (_, i) => (l.slice(2 * i, 2 * i + 2) === "##" ? "1" : "0")).join(""));
}

/** The first raster image of a print job, decoded by zbarimg on white paper. */
function decodeQr(job: Uint8Array, dir: string): string {
  let at = -1;
  for (let i = 0; i + 3 < job.length; i++) {
    if (job[i] === 0x1d && job[i + 1] === 0x76 && job[i + 2] === 0x30 && job[i + 3] === 0) {
      at = i;
      break;
    }
  }
  if (at < 0) throw new Error("no raster image in the job");
  const rowBytes = job[at + 4] | (job[at + 5] << 8);
  const rows = job[at + 6] | (job[at + 7] << 8);
  const raster = job.subarray(at + 8, at + 8 + rowBytes * rows);
  const margin = 40;
  const width = rowBytes * 8 + 2 * margin;
  const lines: string[] = [];
  const blank = "0 ".repeat(width);
  for (let i = 0; i < margin; i++) lines.push(blank);
  for (let y = 0; y < rows; y++) {
    let line = "0 ".repeat(margin);
    for (let x = 0; x < rowBytes * 8; x++) line += raster[y * rowBytes + (x >> 3)] & (0x80 >> (x & 7)) ? "1 " : "0 ";
    lines.push(line + "0 ".repeat(margin));
  }
  for (let i = 0; i < margin; i++) lines.push(blank);
  const file = path.join(dir, "qr.pbm");
  writeFileSync(file, `P1\n${width} ${rows + 2 * margin}\n${lines.join("\n")}\n`);
  return execFileSync("zbarimg", ["-q", "--raw", file], { encoding: "utf8" }).replace(/\n$/, "");
}

// A QR text of the coupon's shape: two Base64 texts joined by "|".
const citizen = Buffer.from(Array.from({ length: 120 }, (_, i) => (i * 37 + 11) & 0xff)).toString("base64");
const signature = Buffer.from(Array.from({ length: 71 }, (_, i) => (i * 53 + 7) & 0xff)).toString("base64");
const QR_TEXT = `${citizen}|${signature}`;

const saleTime = "2026-12-16T09:05:00Z";
const labels = { total: "Total", paid: "Paid", change: "Change" };
const business = { name: "Dyqani Arta", address: "Rr. Nëna Terezë 5", vatNumber: "330112233" };

function couponSale(): PrintableReceipt {
  return {
    sales: [
      { productID: "B1", productName: "Bukë e zezë", quantity: 2, itemPrice: 0.6, total: 1.2, discount: 0, discountPrice: 0, vatRateBp: 800 },
      { productID: "K1", productName: "Kafe €", quantity: 1, total: 4.5, discount: 10, discountPrice: 0.5, vatRateBp: 1800 },
    ],
    total: 5.7,
    amountPaid: 5.7,
    amountGiven: 10,
    storeDebt: false,
    date: saleTime,
    clientName: "Blerta",
    fiscal: {
      ticketNo: "01-000007",
      vat: [
        { rateBp: 800, base: 111, vat: 9 },
        { rateBp: 1800, base: 381, vat: 69 },
      ],
      ht: 492,
      tva: 78,
      credit: 0,
      change: 430,
      payments: [{ method: "CASH", amount: 570 }],
      rounding: 0,
      atk: {
        coupon: {
          kind: "SALE",
          couponId: 70000000012,
          ts: saleTime,
          sefId: "12-810000001-3",
          verificationNo: "4821937465019283",
          dailyNo: 7,
          qr: QR_TEXT,
          qrModules: qrModules(QR_TEXT),
          offline: true,
          reference: null,
        },
        taxpayer: "DYQANI ARTA SH.P.K.",
        location: "Prishtinë",
        unitNumber: "12",
        nui: "810000001",
        zeroGroup: "C",
        operator: "Arta",
      },
    },
  };
}

describe("printing through the native command path", () => {
  let native: Invoker;
  let device: ReturnType<typeof printer>;
  let port = 0;

  beforeAll(async () => {
    if (!INVOKE) throw new Error("MARLUNE_INVOKE must name the marlune-invoke binary");
    native = new Invoker(INVOKE);
    setNativeBackend((message) => native.call(message.cmd, message.args));
    setPrintingPlatform({ logWarn: () => undefined, logError: () => undefined });
    device = printer();
    port = await device.ready;
  });
  afterAll(async () => {
    setNativeBackend(null);
    setPrintingPlatform(null);
    await device?.close();
    await native?.close();
  });

  const configure = (fields: Record<string, unknown>) => {
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "tcp", host: "127.0.0.1", port, vendor: "epson", ...fields }));
    resetPrinterConfig();
    localStorage.setItem(CONFIG_KEY, JSON.stringify({ transport: "tcp", host: "127.0.0.1", port, vendor: "epson", ...fields }));
  };

  it("prints a coupon receipt byte for byte, and its QR code reads back as the coupon's QR text", async () => {
    configure({ codePage: "cp858", lineWidth: 42 });
    const receipt = couponSale();
    const job = device.nextJob();
    expect(await PrintDispatcher(receipt, labels, business)).toEqual({ printed: true });
    const bytes = new Uint8Array(await job);
    expect(Buffer.from(bytes).equals(Buffer.from(couponReceiptLayout(receipt, { codePage: "cp858", lineWidth: 42 }, business)))).toBe(true);
    // "ë" of cp858 (137) and "€" (213) arrive as single bytes.
    expect(bytes.includes(137)).toBe(true);
    expect(bytes.includes(213)).toBe(true);
    expect(decodeQr(bytes, native.dataDir)).toBe(QR_TEXT);
  });

  it("prints a plain UTF-8 receipt whose product name carries printer commands, as text", async () => {
    configure({ codePage: "utf8", lineWidth: 32 });
    const receipt: PrintableReceipt = {
      sales: [{ productID: "X", productName: "Drawer\u001bp\u0000\u0019\u00fa now\u001dV", quantity: 1, total: 2, discount: 0, discountPrice: 0 }],
      total: 2,
      amountPaid: 2,
      amountGiven: 2,
      storeDebt: false,
      date: saleTime,
    };
    const job = device.nextJob();
    expect(await PrintDispatcher(receipt, labels, null)).toEqual({ printed: true });
    const bytes = Buffer.from(await job);
    expect(bytes.equals(Buffer.from(plainReceiptLayout(receipt, { codePage: "utf8", lineWidth: 32 }, labels, null)))).toBe(true);
    expect(bytes.includes(Buffer.from([0x1b, 0x70]))).toBe(false);
    expect(bytes.includes(Buffer.from("Drawer?p??ú now?V", "utf8"))).toBe(true);
  });

  it("answers printer_not_found when nothing listens on the configured port", async () => {
    const closed = await new Promise<number>((resolve) => {
      const s = net.createServer().listen(0, "127.0.0.1", () => {
        const p = (s.address() as net.AddressInfo).port;
        s.close(() => resolve(p));
      });
    });
    configure({ port: closed });
    expect(await PrintDispatcher(couponSale(), labels, business)).toEqual({ printed: false, reason: "printer_not_found" });
  });
});
