// The PIN pad's reading of key presses and the PIN rule.
import type { Employee } from "../staff/db";

export const PIN_LENGTH = 5;

/** The digit a key press stands for: its one-character key, else a Digit/Numpad code; else none. */
export function pinDigitOfKey(event: Pick<KeyboardEvent, "key" | "code">): string | undefined {
  if (typeof event.key === "string" && /^[0-9]$/.test(event.key)) return event.key;
  const code = typeof event.code === "string" ? /^(?:Digit|Numpad)([0-9])$/.exec(event.code) : null;
  return code ? code[1] : undefined;
}

/**
 * The first employee whose code, written as a decimal number, equals the
 * typed digits. Codes are compared as numbers written out, so "01234" never
 * matches the code 1234.
 */
export function employeeOfPin(employees: Employee[], digits: string): Employee | undefined {
  return employees.find((e) => {
    const code = Number(e.securityCode);
    return e.securityCode !== null && Number.isInteger(code) && String(code) === digits;
  });
}

/** Whether a key press belongs to a field where the cashier types text. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== "string") return false;
  const el = target as HTMLElement;
  const tag = el.tagName.toUpperCase();
  return el.isContentEditable || tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
}
