export { invoke, invokePlugin } from "./invoke";
export * as sql from "./sql";
export type { SqlValue, Row, TxId } from "./sql";
export { log, LogLevel } from "./log";
export { openUrl } from "./opener";
export { hideInputMarkers, onScan, sendScan } from "./input";
