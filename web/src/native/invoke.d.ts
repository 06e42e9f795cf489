export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
export function invokePlugin<T = unknown>(plugin: string, cmd: string, args?: Record<string, unknown>): Promise<T>;
