// The shell's log facility: one line in the application's log file per call.
// Trace and Debug records are dropped natively.
import { invokePlugin } from "./invoke.js";

export const LogLevel = Object.freeze({ Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 });

/** location: "function@file:line:column" of the caller. */
export function log(level, message, location = "") {
  return invokePlugin("log", "log", { level, message, location });
}
