export { invoke, invokePlugin } from "./invoke.js";
export * as sql from "./sql.js";
export { log, LogLevel } from "./log.js";
export { openUrl } from "./opener.js";
