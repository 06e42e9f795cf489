// Parked carts, kept in browser storage so they survive a reload or a logout.
import type { Client } from "./clients";
import type { CartLine } from "./draft";

/** The order discount as the cashier typed it. */
export interface HeldDiscount {
  value: string;
  mode: "amount" | "percent";
}

export interface HeldCart {
  id: string;
  label: string;
  createdAt: string;
  total: number;
  sales: CartLine[];
  // Optional: carts held before these were kept still resume.
  orderDiscount?: HeldDiscount;
  customer?: Client | null;
}

/** What the counter holds beside the lines. */
export interface HeldExtras {
  orderDiscount?: HeldDiscount;
  customer?: Client | null;
}

const KEY = "marlune.heldSales";

export function readHeldCarts(): HeldCart[] {
  try {
    const raw = localStorage.getItem(KEY);
    if (raw === null) return [];
    const parsed: unknown = JSON.parse(raw);
    return Array.isArray(parsed) ? (parsed as HeldCart[]) : [];
  } catch {
    return [];
  }
}

function writeHeldCarts(carts: HeldCart[]): void {
  try {
    localStorage.setItem(KEY, JSON.stringify(carts));
  } catch {
    // a full or unavailable storage must not stop the counter
  }
}

export function listHeldCarts(): HeldCart[] {
  return [...readHeldCarts()].sort((a, b) =>
    String(b.createdAt) < String(a.createdAt) ? -1 : String(b.createdAt) > String(a.createdAt) ? 1 : 0,
  );
}

function randomBase36(n: number): string {
  let out = "";
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

export function holdCart(label: string, lines: CartLine[], extras: HeldExtras = {}): HeldCart {
  const now = new Date();
  const cart: HeldCart = {
    id: `held-${now.getTime()}-${randomBase36(6)}`,
    label: label.trim() || now.toLocaleTimeString(),
    createdAt: now.toISOString(),
    total: lines.reduce((sum, l) => sum + (Number(l.total) || 0), 0),
    sales: lines,
  };
  if (extras.orderDiscount?.value.trim()) cart.orderDiscount = extras.orderDiscount;
  if (extras.customer) cart.customer = extras.customer;
  writeHeldCarts([cart, ...readHeldCarts()]);
  return cart;
}

export function dropHeldCart(id: string): void {
  writeHeldCarts(readHeldCarts().filter((c) => c.id !== id));
}

/** A held cart as the counter takes it back: every line with a row id, the order discount and customer it was held with. */
export function resumedCart(cart: HeldCart): { lines: CartLine[]; orderDiscount: HeldDiscount; customer: Client | null } {
  const d = cart.orderDiscount;
  return {
    lines: (Array.isArray(cart.sales) ? cart.sales : []).map((l) => ({ ...l, lineId: l.lineId || crypto.randomUUID() })),
    orderDiscount: { value: typeof d?.value === "string" ? d.value : "", mode: d?.mode === "percent" ? "percent" : "amount" },
    customer: cart.customer && typeof cart.customer === "object" ? cart.customer : null,
  };
}
