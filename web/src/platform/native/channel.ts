// The page's one channel to the native side. Every call resolves with the
// command's JSON value or rejects with the native error text itself (a
// string, not an Error), so callers can read a code before its first colon.

export interface NativeMessage {
  /** One of the shell's plugins (sql, log, opener); absent for till commands. */
  plugin?: string;
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers one message with the command's value, or rejects with its error text. */
export type NativeBackend = (message: NativeMessage) => Promise<unknown>;

// The shell keeps its channel out of the page's reach: only a relay in a
// script world of its own, in the top frame, holds it. Calls and answers
// travel as two events on this document, each detail "<id>\n<JSON text>";
// the relay marks the document with data-marlune-channel.
const waiting = new Map<string, (raw: string) => void>();
let nextId = 0;
let listening = false;

function listen(): void {
  if (listening) return;
  listening = true;
  document.addEventListener("marlune-answer", (event) => {
    const detail = (event as CustomEvent<unknown>).detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    const id = detail.slice(0, cut);
    const resolve = waiting.get(id);
    if (!resolve) return;
    waiting.delete(id);
    resolve(detail.slice(cut + 1));
  });
}

async function webkitBackend(message: NativeMessage): Promise<unknown> {
  if (!globalThis.document?.documentElement?.hasAttribute("data-marlune-channel")) throw "native channel unavailable";
  listen();
  const id = `c${++nextId}`;
  const raw = await new Promise<string>((resolve) => {
    waiting.set(id, resolve);
    document.dispatchEvent(new CustomEvent("marlune-call", { detail: `${id}\n${JSON.stringify(message)}` }));
  });
  const envelope = JSON.parse(raw) as { ok?: unknown; err?: unknown };
  if (Object.prototype.hasOwnProperty.call(envelope, "err")) throw String(envelope.err);
  return envelope.ok;
}

let backend: NativeBackend = webkitBackend;

/**
 * Replaces the backend behind every native call (tests only; see testing.ts).
 * null puts the real channel back.
 */
export function setNativeBackend(next: NativeBackend | null): void {
  backend = next ?? webkitBackend;
}

export function post<T>(message: NativeMessage): Promise<T> {
  return backend(message) as Promise<T>;
}
