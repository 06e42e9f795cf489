// The counter's keys and scanner: one listener on the window for the life
// of the screen, in the capture phase, and the scans the shell hands over.
// The shell tells a scanner's burst from typing where every key is seen as
// the X server made it (a busy page handles its keys late and in clumps):
// a code the counter takes never reaches a field; one it does not take
// comes to the page as typed keys.
import { useEffect, useRef, type RefObject } from "react";
import type { CatalogueItem } from "../platform/store";
import { onScan } from "../platform/native";
import { entryOfCode, type CodeMatch, type UnitsInCart } from "./scanCodes";
import { refusedField } from "./BoundedInput";

/** What the counter's search box offers the keys. */
export interface SearchHandle {
  focus(): void;
  clear(): void;
  /** Whether its list shows (Escape is then the list's). */
  listOpen(): boolean;
  /** Puts text in the box as if typed. */
  show(text: string): void;
}

export interface CounterKeys {
  catalogue: CatalogueItem[];
  /** Scans wait until the catalogue is in, then are looked up in order. */
  catalogueLoading?: boolean;
  confirmOpen: boolean;
  /** The credit-sale dialog: every key is its own. */
  creditOpen: boolean;
  /** Any other dialog over the counter: its fields get the keys, a scan's too. */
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
      const found = entryOfCode(latest.current.catalogue, code, latest.current.unitsInCart());
      if (found) latest.current.onScanned(found);
      else latest.current.search.current?.show(code);
    }
  }, [catalogueLoading]);

  // A known code, wherever the focus is on the counter; while a dialog is
  // over it, the dialog's field gets the keys (the return's search reads codes).
  useEffect(
    () =>
      onScan((code) => {
        const s = latest.current;
        if (s.creditOpen || s.dialogOpen || s.confirmOpen) return false;
        if (s.catalogueLoading) {
          held.current.push(code);
          return true;
        }
        const found = entryOfCode(s.catalogue, code, s.unitsInCart());
        if (found) s.onScanned(found);
        return found !== undefined;
      }),
    [],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const s = latest.current;
      if (s.creditOpen) return;
      // Tools that type through the X server may send a closing newline as
      // the character itself, not as Enter.
      const key = event.key === "\n" || event.key === "\r" ? "Enter" : event.key;
      if (key === "F5") {
        event.preventDefault();
        if (s.confirmOpen) s.setConfirmOpen(false);
        // A field showing a text it refused keeps the focus: no sale until it is mended.
        else if (!s.dialogOpen && !refusedField()) s.setConfirmOpen(true);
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
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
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
