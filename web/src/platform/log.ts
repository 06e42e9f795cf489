// The front end's log lines, written through the shell's log facility with
// the location of the code that logged them.
import { log, LogLevel } from "./native";

// Details under these names never reach a log line, whatever the caller
// passes (passwords, tokens, database keys, GraphQL variables, upload batches).
const SECRET_KEY = /pass(word)?|token|secret|authoriz|^key$|dbkey|databasekey|^variables$|^batch$|^entries$|^pin$|securitycode/i;

function replacer(key: string, value: unknown): unknown {
  if (key && SECRET_KEY.test(key)) return "[redacted]";
  if (typeof value === "bigint") return value.toString();
  if (value instanceof Error) return value.message;
  return value;
}

/** The line's text: the message, and " | " with the details' JSON text when there are any. */
export function formatLogText(message: string, details?: unknown): string {
  if (details === undefined) return message;
  let json: string | undefined;
  try {
    json = JSON.stringify(details, replacer);
  } catch {
    json = JSON.stringify(String(details));
  }
  return `${message} | ${json ?? String(details)}`;
}

export interface StackFrame {
  fn: string;
  file: string;
  line: number;
  column: number;
}

// V8: "    at fn (file:1:2)", "    at file:1:2", "    at async fn (file:1:2)".
const V8_FRAME = /^\s*at (?:(.*?) \()?(.+?):(\d+):(\d+)\)?\s*$/;
// WebKit: "fn@file:1:2", "@file:1:2", "global code@file:1:2".
const WEBKIT_FRAME = /^(.*?)@(.+?):(\d+):(\d+)\s*$/;

/**
 * The frames of an error's stack text, innermost first, in either the V8 or
 * the WebKit form. A frame without a location (native code) gives null, so
 * frame positions stay those of the stack.
 */
export function parseStack(stack: string | undefined): (StackFrame | null)[] {
  if (!stack) return [];
  const lines = stack.split("\n");
  const v8 = lines.some((l) => /^\s+at /.test(l));
  const frames: (StackFrame | null)[] = [];
  for (const text of lines) {
    if (v8) {
      if (!/^\s+at /.test(text)) continue; // the message line
      const m = V8_FRAME.exec(text);
      frames.push(m ? { fn: (m[1] ?? "").replace(/^async /, ""), file: m[2], line: +m[3], column: +m[4] } : null);
    } else {
      if (!text.trim()) continue;
      const m = WEBKIT_FRAME.exec(text);
      frames.push(m ? { fn: m[1], file: m[2], line: +m[3], column: +m[4] } : null);
    }
  }
  return frames;
}

/** "function@file:line:column"; an anonymous function leaves the name empty. */
export function formatLocation(frame: StackFrame | null | undefined): string {
  return frame ? `${frame.fn}@${frame.file}:${frame.line}:${frame.column}` : "";
}

/** One line at the given location; for wrappers that log on their caller's behalf. */
export function logAt(level: LogLevel, message: string, details: unknown, location: string): Promise<void> {
  return write(level, message, details, location);
}

function write(level: LogLevel, message: string, details: unknown, location: string): Promise<void> {
  // A line that cannot be written is not reported anywhere.
  return log(level, formatLogText(message, details), location).then(
    () => undefined,
    () => undefined,
  );
}

// Each log function takes its own stack, so frame 0 is the log function and
// frame 1 the code that called it.
const caller = (stack: string | undefined) => formatLocation(parseStack(stack)[1]);

/** The location of whoever called the function that took `stack` (with `new Error().stack`). */
export const callerLocation = caller;

export function logInfo(message: string, details?: unknown): Promise<void> {
  return write(LogLevel.Info, message, details, caller(new Error().stack));
}

export function logWarn(message: string, details?: unknown): Promise<void> {
  return write(LogLevel.Warn, message, details, caller(new Error().stack));
}

export function logError(message: string, details?: unknown): Promise<void> {
  return write(LogLevel.Error, message, details, caller(new Error().stack));
}

/**
 * Logs uncaught errors, unhandled rejections and policy violations of the
 * page. Answers a function that removes the handlers.
 */
export function installWindowErrorLogging(target: Window = window): () => void {
  const onError = (event: ErrorEvent) => {
    const where = event.error instanceof Error ? parseStack(event.error.stack)[0] : null;
    void write(
      LogLevel.Error,
      "Uncaught error",
      { message: event.message, source: event.filename, line: event.lineno },
      formatLocation(where),
    );
  };
  const onRejection = (event: PromiseRejectionEvent) => {
    const reason: unknown = event.reason;
    const text = reason instanceof Error ? reason.message : String(reason);
    void write(LogLevel.Error, "Unhandled promise rejection", { reason: text }, "");
  };
  const onViolation = (event: SecurityPolicyViolationEvent) => {
    void write(
      LogLevel.Error,
      "Blocked by the content security policy",
      { directive: event.effectiveDirective, blocked: event.blockedURI, source: event.sourceFile, line: event.lineNumber },
      "",
    );
  };
  target.addEventListener("error", onError);
  target.addEventListener("unhandledrejection", onRejection);
  target.document.addEventListener("securitypolicyviolation", onViolation);
  return () => {
    target.removeEventListener("error", onError);
    target.removeEventListener("unhandledrejection", onRejection);
    target.document.removeEventListener("securitypolicyviolation", onViolation);
  };
}
