// What the shell does with the keyboard before the page sees it. The shell
// tells a scanner from typing (a burst of keys at a scanner's pace) and asks
// the page once per burst, with the cancelable document event
// "marlune-scan" (detail: the code), whether it is a scan; a listener that
// prevents the event's default takes the code, and its keys then never
// reach the page. Not taken, the keys come as typed. The shell also sends a
// marker key (F20 with no key code) behind the keys it hands over, to learn
// when they are handled; no listener of the page ever sees it.

export const SCAN_EVENT = "marlune-scan";

const isMarker = (e: KeyboardEvent) => e.key === "F20" && (e.code === "" || e.code === "Unidentified");

/**
 * Hides the shell's marker keys from the page's listeners (once, before any
 * of them). The key's default is left alone: the shell learns from WebKit
 * that it went unhandled.
 */
export function hideInputMarkers(): void {
  const hide = (e: KeyboardEvent) => {
    if (isMarker(e)) e.stopImmediatePropagation();
  };
  window.addEventListener("keydown", hide, true);
  window.addEventListener("keyup", hide, true);
}

/**
 * Calls `take` with each code the shell asks about; it answers whether the
 * code was a scan (and so is handled). Answers the function that stops listening.
 */
export function onScan(take: (code: string) => boolean): () => void {
  const listener = (event: Event) => {
    const code = (event as CustomEvent<unknown>).detail;
    if (typeof code === "string" && take(code)) event.preventDefault();
  };
  document.addEventListener(SCAN_EVENT, listener);
  return () => document.removeEventListener(SCAN_EVENT, listener);
}

/** A code as the shell hands it over (tests, and pages without the shell): whether it was taken. */
export function sendScan(code: string): boolean {
  return !document.dispatchEvent(new CustomEvent(SCAN_EVENT, { detail: code, cancelable: true }));
}
