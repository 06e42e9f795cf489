export * from "./errors";
export * from "./types";
export * from "./commands";
export * from "./atk";
export * from "./cloud";
export { refundLineAmount } from "./refund";
export * from "./sync";
