// The page's one channel to the native side. Every call resolves with the
// command's JSON value or rejects with the native error text itself (a
// string, not an Error), so callers can read a code before its first colon.
//
// The shell keeps its channel out of the page's reach (only the top frame's
// relay, in a script world of its own, holds it); calls and answers travel
// as two events on this document, each detail "<id>\n<JSON text>".

const waiting = new Map();
let nextId = 0;
let listening = false;

function available() {
  return Boolean(globalThis.document?.documentElement?.hasAttribute("data-marlune-channel"));
}

function listen() {
  if (listening) return;
  listening = true;
  document.addEventListener("marlune-answer", (event) => {
    const detail = event.detail;
    if (typeof detail !== "string") return;
    const cut = detail.indexOf("\n");
    const resolve = waiting.get(detail.slice(0, cut));
    if (!resolve) return;
    waiting.delete(detail.slice(0, cut));
    resolve(detail.slice(cut + 1));
  });
}

async function post(message) {
  if (!available()) throw "native channel unavailable";
  listen();
  const id = `c${++nextId}`;
  const raw = await new Promise((resolve) => {
    waiting.set(id, resolve);
    document.dispatchEvent(new CustomEvent("marlune-call", { detail: `${id}\n${JSON.stringify(message)}` }));
  });
  const envelope = JSON.parse(raw);
  if (Object.prototype.hasOwnProperty.call(envelope, "err")) throw envelope.err;
  return envelope.ok;
}

/** Calls one of the till's named commands with its arguments object. */
export function invoke(cmd, args = {}) {
  return post({ cmd, args });
}

/** Calls a command of one of the shell's plugins (sql, log, opener). */
export function invokePlugin(plugin, cmd, args = {}) {
  return post({ plugin, cmd, args });
}
