export { identity, setIdentityAdapter, type IdentityAdapter } from "./adapter";
export * from "./session";
