// The test page's own small client of the command channel (the front end has its own, in TypeScript).
export { invoke, invokePlugin } from "./invoke.js";
export * as sql from "./sql.js";
export { log, LogLevel } from "./log.js";
export { openUrl } from "./opener.js";
