// Printer diagnostics as text, and the e-mail that sends them to support.
import type { PrinterDiagnostic } from "./devices";
import { logError, platform } from "./platform";

const usbId = (id: number | null | undefined) =>
  typeof id === "number" && Number.isInteger(id) && id >= 0 ? `0x${id.toString(16).padStart(4, "0")}` : "?";

export function formatDiagnostics(list: PrinterDiagnostic[]): string {
  return list
    .map((d) => {
      const lines = [`device: ${d.device}`, `usb: vid=${usbId(d.vid)} pid=${usbId(d.pid)}`];
      if (d.manufacturer) lines.push(`manufacturer: ${d.manufacturer}`);
      if (d.product) lines.push(`product: ${d.product}`);
      if (d.serial_number) lines.push(`serial: ${d.serial_number}`);
      lines.push("responses:");
      for (const s of d.samples ?? []) {
        lines.push(`  [${s.baud} ${s.query}] ${s.response_hex ? s.response_hex : "(no response)"}`);
      }
      return lines.join("\n");
    })
    .join("\n\n");
}

export interface EmailResult {
  success: boolean;
  error?: string;
}

export async function sendDiagnosticsEmail(text: string): Promise<EmailResult> {
  if (!text || !text.trim()) return { success: false, error: "MissingFields" };
  try {
    let email: string | undefined;
    try {
      email = (await platform().accountEmail())?.trim() || undefined;
    } catch {
      email = undefined;
    }
    email ??= platform().diagnosticsFallbackEmail();
    const body = await platform().sendEmail({ email, name: "Printer diagnostics", message: text });
    const answer = JSON.parse(body) as { success?: unknown; error?: unknown };
    if (answer && answer.success === true) return { success: true };
    return { success: false, error: typeof answer?.error === "string" && answer.error ? answer.error : "WentWrong" };
  } catch (error) {
    logError("sendDiagnosticsEmail failed", { error: error instanceof Error ? error.message : String(error) });
    return { success: false, error: "WentWrong" };
  }
}
