// The shell's log facility: one line in the application's log file per call.
// Trace and Debug records are dropped natively.
import { invokePlugin } from "./invoke";

export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

/** location: "function@file:line:column" of the caller. */
export function log(level: LogLevel, message: string, location = ""): Promise<null> {
  return invokePlugin<null>("log", "log", { level, message, location });
}
