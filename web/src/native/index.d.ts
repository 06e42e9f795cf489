export { invoke, invokePlugin } from "./invoke";
export * as sql from "./sql";
export { log, LogLevel } from "./log";
export { openUrl } from "./opener";
