// What printing needs of the rest of the front end, in one place: logging,
// the cloud's sendEmail, the signed-in account's e-mail, the tax profile's
// VAT rates. Tests replace these through setPrintingPlatform.
import { generateClient } from "aws-amplify/api";
import { fetchUserAttributes } from "aws-amplify/auth";
import { log, LogLevel } from "../native";

export interface VatRateOption {
  bp: number;
  label: string;
  active: boolean;
}

export interface PrintingPlatform {
  logWarn(message: string, details?: unknown): void;
  logError(message: string, details?: unknown): void;
  /** Runs the cloud mutation SendEmail; answers its `body` text. */
  sendEmail(variables: { email: string; name: string; message: string }): Promise<string>;
  /** The signed-in account's e-mail attribute, or nothing. */
  accountEmail(): Promise<string | undefined>;
  /** Contact address when the account's cannot be read (a setting). */
  diagnosticsFallbackEmail(): string;
  /** The tax profile's VAT rates of the signed-in business. */
  vatRates(): Promise<VatRateOption[]>;
}

function detailText(details: unknown): string {
  if (details === undefined) return "";
  if (details instanceof Error) return ` | ${details.message}`;
  try {
    return ` | ${typeof details === "string" ? details : JSON.stringify(details)}`;
  } catch {
    return ` | ${String(details)}`;
  }
}

const env: Record<string, string | undefined> = import.meta.env;

const SEND_EMAIL = `mutation SendEmail($email: String!, $name: String!, $message: String!) {
  sendEmail(email: $email, name: $name, message: $message) { body __typename }
}`;

const defaults: PrintingPlatform = {
  logWarn: (m, d) => void log(LogLevel.Warn, m + detailText(d)).catch(() => undefined),
  logError: (m, d) => void log(LogLevel.Error, m + detailText(d)).catch(() => undefined),
  async sendEmail(variables) {
    // Through the configured cloud client: it signs the request with the
    // account's token. The variables are never logged.
    const answer = (await generateClient().graphql({ query: SEND_EMAIL, variables })) as {
      data?: { sendEmail?: { body?: string | null } | null };
    };
    const body = answer.data?.sendEmail?.body;
    if (typeof body !== "string") throw new Error("sendEmail answered no body");
    return body;
  },
  async accountEmail() {
    const attributes = await fetchUserAttributes();
    return attributes.email?.trim() || undefined;
  },
  diagnosticsFallbackEmail: () => env.VITE_MARLUNE_DIAGNOSTICS_EMAIL?.trim() || "support@marlune.example",
  vatRates: async () => [],
};

let current: PrintingPlatform = defaults;

export function setPrintingPlatform(over: Partial<PrintingPlatform> | null): void {
  current = over ? { ...defaults, ...over } : defaults;
}

export const logWarn = (message: string, details?: unknown) => current.logWarn(message, details);
export const logError = (message: string, details?: unknown) => current.logError(message, details);
export const platform = (): PrintingPlatform => current;
