export declare const LogLevel: { readonly Trace: 1; readonly Debug: 2; readonly Info: 3; readonly Warn: 4; readonly Error: 5 };
export function log(level: 1 | 2 | 3 | 4 | 5, message: string, location?: string): Promise<null>;
