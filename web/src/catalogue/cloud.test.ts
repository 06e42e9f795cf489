import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { fetchProducts, fetchProductsAndEmployees } from "./cloud";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";

let cloud: FakeCloud;
let native: FakeNative;

beforeEach(() => {
  cloud = installFakeCloud();
  native = installFakeNative();
});

afterEach(() => {
  cloud.uninstall();
  native.uninstall();
});

const products = [{ product: { productID: "P1", name: "Bread" }, productItems: [] }];
const employees = [{ employeeID: "e1", securityCode: 12345 }];
const answer = (field: string, body: unknown) => () => ({ [field]: { body: typeof body === "string" ? body : JSON.stringify(body), __typename: "Response" } });

describe("cloud catalogue loads", () => {
  it("answer the body's lists, asking without variables", async () => {
    cloud.on({
      GetProductsWithItemsAndEmployees: answer("getProductsWithItemsAndEmployees", { products, employees }),
      GetProductsWithItems: answer("getProductsWithItems", { products }),
    });
    expect(await fetchProductsAndEmployees()).toEqual({ products, employees });
    expect(await fetchProducts()).toEqual({ products });
    expect(cloud.requests.map((r) => [r.operation, r.variables])).toEqual([
      ["GetProductsWithItemsAndEmployees", undefined],
      ["GetProductsWithItems", undefined],
    ]);
  });

  it.each([
    ["an error in the body", (field: string) => answer(field, { error: "Unauthorized" })],
    ["text that is not JSON", (field: string) => answer(field, "<html>")],
    ["no body", (field: string) => () => ({ [field]: null })],
    ["a failed request", () => () => Promise.reject(new Error("Network error"))],
  ])("answer FailedToLoadData on %s, and log it", async (_, reply) => {
    cloud.on({
      GetProductsWithItemsAndEmployees: reply("getProductsWithItemsAndEmployees"),
      GetProductsWithItems: reply("getProductsWithItems"),
    });
    expect(await fetchProductsAndEmployees()).toEqual({ error: "FailedToLoadData" });
    expect(await fetchProducts()).toEqual({ error: "FailedToLoadData" });
    await Promise.resolve();
    expect(native.logs.filter((l) => l.level === 5)).toHaveLength(2);
  });
});
