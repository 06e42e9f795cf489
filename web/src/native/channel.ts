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

interface ReplyHandler {
  postMessage(message: NativeMessage): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  }
}

async function webkitBackend(message: NativeMessage): Promise<unknown> {
  const native = globalThis.window?.webkit?.messageHandlers?.marlune;
  if (!native) throw "native channel unavailable";
  let raw: unknown;
  try {
    raw = await native.postMessage(message);
  } catch (error) {
    throw String(error instanceof Error ? error.message : error);
  }
  const envelope = JSON.parse(String(raw)) as { ok?: unknown; err?: unknown };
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
