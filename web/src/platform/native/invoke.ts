import { post } from "./channel";

/** Calls one of the till's named commands with its arguments object. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>({ cmd, args });
}

/** Calls a command of one of the shell's plugins (sql, log, opener). */
export function invokePlugin<T = unknown>(
  plugin: string,
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return post<T>({ plugin, cmd, args });
}
