// The scanner at the counter: a scanner is a keyboard that types a code
// fast, often ending it with Enter. Keys belong to one burst while each
// comes within the gap of the one before, measured by when the key was made
// (the event's time stamp), not when its handler ran: a busy page runs
// handlers late and in clumps, and a scan must not break in two there.

export const SCANNER_GAP_MS = 100;
export const SCANNER_MIN_LENGTH = 4;
// A scanner's keys come closer together than this; a person's seldom do.
export const SCANNER_KEY_MS = 40;
// Keys at a scanner's pace that were no code when the gap ended may be a
// scan whose next keys reach the page late (a busy machine stalls them for
// hundreds of milliseconds): they are taken for typing after this long.
export const SCAN_STALL_MS = 400;
// An Enter this soon after a scan that was already added (its gap ran out
// first) still ends that scan: it must not act on the field as well.
export const SCAN_SUFFIX_MS = 400;

type TextInput = HTMLInputElement | HTMLTextAreaElement;

/** The field that had the focus when a key came, as it was before the key. */
interface FieldBefore {
  field: TextInput;
  value: string;
  selection: [number | null, number | null] | null;
}

function selectionOf(field: TextInput): [number | null, number | null] | null {
  try {
    return [field.selectionStart, field.selectionEnd];
  } catch {
    return null; // number fields have no selection
  }
}

function focusedTextInput(): TextInput | null {
  const a = document.activeElement;
  if (a instanceof HTMLTextAreaElement) return a;
  if (a instanceof HTMLInputElement && !["checkbox", "radio", "button", "submit", "reset", "file", "range", "color"].includes(a.type)) return a;
  return null;
}

/**
 * Puts a field back to what it held before a scan, through the value setter
 * of its prototype and an input event, so the form that owns it (React)
 * takes the old value as typed; and its selection, so a scan over selected
 * text leaves it selected for the cashier's next key.
 */
function restore(before: FieldBefore) {
  const { field, value, selection } = before;
  if (!field.isConnected) return;
  if (field.value !== value) {
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(field, value);
    field.dispatchEvent(new Event("input", { bubbles: true }));
  }
  if (selection && document.activeElement === field) {
    try {
      field.setSelectionRange(selection[0], selection[1]);
    } catch {
      // no selection on this kind of field
    }
  }
}

export class ScanBuffer {
  private chars = "";
  private last = Number.NEGATIVE_INFINITY;
  // One per key of the burst: a scan's keys may follow typed ones.
  private befores: (FieldBefore | null)[] = [];
  private scannedLast = Number.NEGATIVE_INFINITY;

  /** True when a key made at `at` goes on the burst of the keys before it. */
  continues(at: number): boolean {
    return this.chars !== "" && at >= this.last && at - this.last < SCANNER_GAP_MS;
  }

  /** True when a key made at `at` goes on the burst at a person's pace, not a scanner's. */
  typedAfter(at: number): boolean {
    return this.continues(at) && at - this.last >= SCANNER_KEY_MS;
  }

  /** A one-character key, before its default action reaches the field. */
  key(char: string, at: number) {
    this.scannedLast = Number.NEGATIVE_INFINITY;
    if (!this.continues(at)) this.clear();
    const field = focusedTextInput();
    this.befores.push(field ? { field, value: field.value, selection: selectionOf(field) } : null);
    this.chars += char;
    this.last = at;
  }

  /** The code typed so far, when long enough to be one. */
  code(): string | null {
    return this.chars.length >= SCANNER_MIN_LENGTH ? this.chars : null;
  }

  /**
   * The burst's last `length` keys were a scan: the field they typed into
   * gets back what it held before them.
   */
  scanned(length = this.chars.length) {
    const before = this.befores[this.chars.length - length];
    if (before) restore(before);
    this.scannedLast = this.last;
    this.clear();
  }

  /** True for an Enter made soon after the last key of a scan already added, with no key between. */
  endsScan(at: number): boolean {
    const ends = at >= this.scannedLast && at - this.scannedLast < SCAN_SUFFIX_MS;
    this.scannedLast = Number.NEGATIVE_INFINITY;
    return ends;
  }

  clear() {
    this.chars = "";
    this.befores = [];
  }
}
