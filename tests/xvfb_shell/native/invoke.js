// The page's one channel to the native side. Every call resolves with the
// command's JSON value or rejects with the native error text itself (a
// string, not an Error), so callers can read a code before its first colon.

function channel() {
  const handlers = globalThis.window?.webkit?.messageHandlers;
  return handlers ? handlers.marlune : undefined;
}

async function post(message) {
  const native = channel();
  if (!native) throw "native channel unavailable";
  let raw;
  try {
    raw = await native.postMessage(message);
  } catch (error) {
    throw String(error && error.message !== undefined ? error.message : error);
  }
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
