// The counter's keys and scanner: one listener on the window for the life
// of the screen, in the capture phase, so a scan's closing Enter is taken
// before the field that has the focus acts on it.
import { useEffect, useRef, type RefObject } from "react";
import type { CatalogueItem } from "../platform/store";
import { ScanBuffer, SCAN_STALL_MS, SCANNER_GAP_MS, SCANNER_KEY_MS } from "./scanner";
import { entryEndingBurst, type CodeMatch, type UnitsInCart } from "./scanCodes";

type Timer = ReturnType<typeof setTimeout>;

/** What the counter's search box offers the keys. */
export interface SearchHandle {
  focus(): void;
  clear(): void;
  /** Whether its list shows (Escape is then the list's). */
  listOpen(): boolean;
  /** Puts text in the box as if typed. */
  show(text: string): void;
  /**
   * While on, what is typed into the box is not searched for yet: the keys
   * may be a scan's, and its list would cover the cart.
   */
  holdList(on: boolean): void;
}

export interface CounterKeys {
  catalogue: CatalogueItem[];
  /** Scans wait until the catalogue is in, then are looked up in order. */
  catalogueLoading?: boolean;
  confirmOpen: boolean;
  /** The credit-sale dialog: every key is its own. */
  creditOpen: boolean;
  /** Any other dialog of the counter. */
  dialogOpen: boolean;
  /** The units in the cart now, which a scan skips. */
  unitsInCart: () => UnitsInCart;
  /** A known code, with its entry to add or why none is added. */
  onScanned: (found: CodeMatch) => void;
  setConfirmOpen: (open: boolean) => void;
  register: () => void;
  removeLast: () => void;
  paid: RefObject<HTMLInputElement | null>;
  lastQuantity: RefObject<HTMLInputElement | null>;
  lastDiscount: RefObject<HTMLInputElement | null>;
  search: RefObject<SearchHandle | null>;
}

function focusToggle(input: HTMLInputElement | null) {
  if (!input) return;
  if (document.activeElement === input) input.blur();
  else {
    input.focus();
    input.select();
  }
}

/**
 * The focus goes back to the counter's search box (emptied when asked), once
 * no dialog is left in the page: one fading out still gives the focus back
 * to what had it before it opened. A cashier who clicks or types meanwhile
 * keeps the field they went to.
 */
export function backToCounter(search: RefObject<SearchHandle | null>, clear = false): () => void {
  if (clear) search.current?.clear();
  let frame = 0;
  let frames = 0;
  const stop = () => {
    cancelAnimationFrame(frame);
    window.removeEventListener("pointerdown", stop, true);
    window.removeEventListener("keydown", stop, true);
  };
  const tick = () => {
    frames += 1;
    if (!document.querySelector("[role=dialog]")) {
      stop();
      search.current?.focus();
    } else if (frames < 120) frame = requestAnimationFrame(tick);
    else stop();
  };
  window.addEventListener("pointerdown", stop, true);
  window.addEventListener("keydown", stop, true);
  frame = requestAnimationFrame(tick);
  return stop;
}

export function useCounterKeys(keys: CounterKeys) {
  const latest = useRef(keys);
  useEffect(() => {
    latest.current = keys;
  });
  const held = useRef<string[]>([]);

  // Scans made while the catalogue was read: added now, in order; a code it
  // does not hold goes into the search box, as an unknown scan's keys do.
  const catalogueLoading = keys.catalogueLoading === true;
  useEffect(() => {
    if (catalogueLoading || held.current.length === 0) return;
    const codes = held.current;
    held.current = [];
    for (const code of codes) {
      const found = entryEndingBurst(latest.current.catalogue, code, latest.current.unitsInCart());
      if (found) latest.current.onScanned(found);
      else latest.current.search.current?.show(code);
    }
  }, [catalogueLoading]);

  useEffect(() => {
    const buffer = new ScanBuffer();
    let timer: Timer | undefined;
    let listTimer: Timer | undefined;
    const holdList = (on: boolean) => {
      clearTimeout(listTimer);
      latest.current.search.current?.holdList(on);
    };
    // A timer that fires late found the page busy: keys made meanwhile may
    // still wait for their handler, so it waits for them once more (once: a
    // machine busy for good must still see its scans added).
    const afterKeys = (ms: number, set: (t: Timer) => void, fn: () => void, again = true) => {
      const armed = performance.now();
      set(setTimeout(() => (again && performance.now() - armed > ms + SCANNER_KEY_MS ? afterKeys(SCANNER_KEY_MS, set, fn, false) : fn()), ms));
    };
    const lookUp = (code: string) => {
      if (latest.current.catalogueLoading) {
        held.current.push(code);
        buffer.scanned();
        return true;
      }
      const found = entryEndingBurst(latest.current.catalogue, code, latest.current.unitsInCart());
      if (!found) return false;
      buffer.scanned(found.length);
      latest.current.onScanned(found);
      return true;
    };
    // The burst's keys were a scan, or were typed: the list may show again.
    // True when they were a scan (or one held while the catalogue loads).
    const settle = () => {
      clearTimeout(timer);
      const code = buffer.code();
      const scanned = !!code && lookUp(code);
      if (!scanned) buffer.clear();
      holdList(false);
      return scanned;
    };
    const onKey = (event: KeyboardEvent) => {
      const s = latest.current;
      if (s.creditOpen) return;
      // Tools that type through the X server send a closing newline as the
      // character itself, not as Enter; a one-character key would put it in
      // the code, and the code would match nothing.
      const key = event.key === "\n" || event.key === "\r" ? "Enter" : event.key;
      if (key.length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey) {
        // While a dialog is open its fields get the keys, never the cart.
        if (s.dialogOpen || s.confirmOpen) return;
        // The key goes into the field as the browser puts it there; a scan's
        // keys are taken out again once the burst turns out to be a code. A
        // key that starts a burst, or comes at a scanner's pace, may be a
        // scan's: the search waits until the burst slows to typing or ends.
        // (Not sooner for a lone key: drawing it can hold the scan's next key
        // back from the page for tens of milliseconds.)
        const typed = buffer.typedAfter(event.timeStamp);
        buffer.key(key, event.timeStamp);
        holdList(!typed);
        clearTimeout(timer);
        afterKeys(SCANNER_GAP_MS, (t) => (timer = t), () => {
          // A burst that is no code yet may go on: its next keys can be late
          // to their handler while they were typed in time.
          const code = buffer.code();
          if (!code || lookUp(code)) holdList(false);
          else afterKeys(SCAN_STALL_MS, (t) => (listTimer = t), () => holdList(false));
        });
        return;
      }
      if (key === "Enter" && !s.dialogOpen && !s.confirmOpen && buffer.endsScan(event.timeStamp)) {
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      // A code that ends with Enter is looked up at once; an Enter after
      // keys that name nothing does what it does after typing.
      if (key === "Enter" && !s.dialogOpen && !s.confirmOpen && buffer.continues(event.timeStamp) && settle()) {
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      if (key === "F5") {
        event.preventDefault();
        if (s.confirmOpen) s.setConfirmOpen(false);
        else if (!s.dialogOpen) s.setConfirmOpen(true);
        return;
      }
      if (key === "Escape") {
        if (s.confirmOpen) {
          event.preventDefault();
          s.setConfirmOpen(false);
        } else if (!s.dialogOpen && !s.search.current?.listOpen()) {
          event.preventDefault();
          s.removeLast();
        }
        return;
      }
      if (key === "Enter") {
        if (s.confirmOpen) {
          event.preventDefault();
          event.stopPropagation();
          s.setConfirmOpen(false);
          s.register();
        } else if (!s.dialogOpen) {
          event.preventDefault();
        }
        return;
      }
      if (s.dialogOpen || s.confirmOpen) return;
      if (key === "F1" || key === "f1") {
        event.preventDefault();
        s.paid.current?.focus();
        s.paid.current?.select();
      } else if (key === "F2") {
        event.preventDefault();
        focusToggle(s.lastQuantity.current);
      } else if (key === "F3") {
        event.preventDefault();
        focusToggle(s.lastDiscount.current);
      }
    };
    // A press (on Register, say) ends the burst: what it typed or scanned counts first.
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("pointerdown", settle, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("pointerdown", settle, true);
      clearTimeout(timer);
      clearTimeout(listTimer);
    };
  }, []);

  // The counter opens with the focus in its search box, and gets it back
  // when the last dialog closes.
  const anyDialog = keys.dialogOpen || keys.confirmOpen || keys.creditOpen;
  const hadDialog = useRef(true);
  useEffect(() => {
    const closed = hadDialog.current && !anyDialog;
    hadDialog.current = anyDialog;
    if (closed) return backToCounter(latest.current.search);
  }, [anyDialog]);
}
