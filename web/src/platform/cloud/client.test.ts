import { describe, expect, it } from "vitest";
import { transportFailureOf } from "./client";

const failure = (statusCode?: number) =>
  Object.assign(new Error("A network error has occurred."), statusCode === undefined ? {} : { response: { statusCode, headers: {} } });

describe("which errors of the cloud client are the network's", () => {
  it.each<[string, { message: string; errorType?: string; originalError?: unknown }[], boolean]>([
    ["an error the server answered", [{ message: "Injected failure", errorType: "Lambda:Unhandled" }], false],
    ["a request without an answer", [{ message: "A network error has occurred.", originalError: failure() }], true],
    ["a 503 of the service", [{ message: "Service Unavailable", originalError: failure(503) }], true],
    ["a 500, the first of the network's range", [{ message: "Internal Server Error", originalError: failure(500) }], true],
    ["a 499, the last of the server's answers", [{ message: "Client Closed Request", originalError: failure(499) }], false],
    ["a 401 of an expired token", [{ message: "Unauthorized", originalError: failure(401) }], false],
    ["a failure that is no error object", [{ message: "odd", originalError: "text" }], false],
  ])("%s", (_what, errors, network) => {
    const lost = transportFailureOf(errors);
    expect(lost !== undefined).toBe(network);
    if (network) expect(lost).toBe(errors[0].originalError);
  });
});
