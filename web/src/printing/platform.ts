// What printing needs of the rest of the front end, in one place: logging,
// the cloud's sendEmail, the signed-in account's e-mail, the tax profile's
// VAT rates. Tests replace these through setPrintingPlatform.
import { callerLocation, logAt } from "../platform/log";
import { LogLevel } from "../platform/native";
import { cloudBody } from "../platform/cloud/client";
import { loadTaxProfile, resolveAdminId } from "../fiscal/cloud";
import { identity } from "../identity";

export interface VatRateOption {
  bp: number;
  label: string;
  active: boolean;
}

export interface PrintingPlatform {
  /** location: the printing code that logs, "function@file:line:column". */
  logWarn(message: string, details?: unknown, location?: string): void;
  logError(message: string, details?: unknown, location?: string): void;
  /** Runs the cloud mutation SendEmail; answers its `body` text. */
  sendEmail(variables: { email: string; name: string; message: string }): Promise<string>;
  /** The signed-in account's e-mail attribute, or nothing. */
  accountEmail(): Promise<string | undefined>;
  /** Contact address when the account's cannot be read (a setting). */
  diagnosticsFallbackEmail(): string;
  /** The tax profile's VAT rates of the signed-in business. */
  vatRates(): Promise<VatRateOption[]>;
}

const env: Record<string, string | undefined> = import.meta.env;

export const SEND_EMAIL = `mutation SendEmail($email: String!, $name: String!, $message: String!) {
  sendEmail(email: $email, name: $name, message: $message) { body __typename }
}`;

const defaults: PrintingPlatform = {
  logWarn: (m, d, where) => void logAt(LogLevel.Warn, m, d, where ?? ""),
  logError: (m, d, where) => void logAt(LogLevel.Error, m, d, where ?? ""),
  async sendEmail(variables) {
    const body = await cloudBody(SEND_EMAIL, "sendEmail", variables);
    if (body === undefined) throw new Error("sendEmail answered no body");
    return body;
  },
  async accountEmail() {
    const attributes = (await identity().fetchUserAttributes()) as Record<string, string | undefined>;
    return attributes.email?.trim() || undefined;
  },
  diagnosticsFallbackEmail: () => env.VITE_MARLUNE_DIAGNOSTICS_EMAIL?.trim() || "support@marlune.example",
  async vatRates() {
    const adminId = await resolveAdminId();
    if (!adminId) return [];
    const profile = await loadTaxProfile(adminId);
    return Array.isArray(profile.vatRates) ? profile.vatRates : [];
  },
};

let current: PrintingPlatform = defaults;

export function setPrintingPlatform(over: Partial<PrintingPlatform> | null): void {
  current = over ? { ...defaults, ...over } : defaults;
}

// Each takes its own stack so the line names the printing code that called
// it, not this file.
export function logWarn(message: string, details?: unknown): void {
  current.logWarn(message, details, callerLocation(new Error().stack));
}

export function logError(message: string, details?: unknown): void {
  current.logError(message, details, callerLocation(new Error().stack));
}
export const platform = (): PrintingPlatform => current;
