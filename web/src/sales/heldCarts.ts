// Parked carts, kept in browser storage so they survive a reload or a logout.
import type { CartLine } from "./draft";

export interface HeldCart {
  id: string;
  label: string;
  createdAt: string;
  total: number;
  sales: CartLine[];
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

export function holdCart(label: string, lines: CartLine[]): HeldCart {
  const now = new Date();
  const cart: HeldCart = {
    id: `held-${now.getTime()}-${randomBase36(6)}`,
    label: label.trim() || now.toLocaleTimeString(),
    createdAt: now.toISOString(),
    total: lines.reduce((sum, l) => sum + (Number(l.total) || 0), 0),
    sales: lines,
  };
  writeHeldCarts([cart, ...readHeldCarts()]);
  return cart;
}

export function dropHeldCart(id: string): void {
  writeHeldCarts(readHeldCarts().filter((c) => c.id !== id));
}
