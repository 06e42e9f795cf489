/** An error whose code the screens compare against fixed texts; the message is shown where a detail is wanted. */
export class CodedError extends Error {
  readonly code: string;
  constructor(code: string, message?: string) {
    super(message ?? code);
    this.name = "CodedError";
    this.code = code;
  }
}

/** The code of a native error text: the part before its first ":", trimmed (the whole text, trimmed, without a colon). */
export function codeOfErrorText(text: string): string {
  const colon = text.indexOf(":");
  return (colon < 0 ? text : text.slice(0, colon)).trim();
}

/** A native command's rejection as a CodedError (the shell rejects with the command's error text). */
export function codedFromNative(rejection: unknown): CodedError {
  const text = rejection instanceof Error ? rejection.message : String(rejection);
  return new CodedError(codeOfErrorText(text), text);
}
