import { describe, expect, it } from "vitest";
import type { UnknownAction } from "@reduxjs/toolkit";
import type { Employee } from "./records";
import {
  addProduct,
  addProductItem,
  clearSales,
  editProduct,
  editProductItem,
  makeStore,
  removeProduct,
  removeProductItems,
  resetAllState,
  rootReducer,
  saveCurrency,
  saveEmployeesList,
  saveProductsList,
  saveProfile,
  saveSales,
  type CatalogueItem,
} from "./store";

const item = (id: string, productID: string, extra: Partial<CatalogueItem> = {}): CatalogueItem => ({
  id,
  productID,
  displayName: "",
  name: "",
  price: 0,
  inStock: 0,
  ...extra,
});
const ids = (products: CatalogueItem[]) => products.map((i) => i.id);

describe("action types", () => {
  it.each([
    [saveProfile({ profile: "p" }), "PROFILE/saveProfile"],
    [saveCurrency({ currency: "EUR" }), "STOCK/saveCurrency"],
    [clearSales(), "SALES/clearSales"],
    [removeProductItems({ products: [] }), "PRODUCTS/removeProductItems"],
    [saveEmployeesList({ employees: [] }), "EMPLOYEES/saveEmployeesList"],
  ])("%o is %s", (action, type) => expect(action.type).toBe(type));
});

describe("PRODUCTS reducers", () => {
  const a = item("a", "A", { name: "Apple" });
  const b1 = item("b1", "B", { name: "Bread", price: 120, barcode: "123", categoryID: "c", inStock: 4 });
  const b2 = item("b2", "B", { name: "Bread" });
  const c = item("C", "C"); // product shown without items
  const cases: [string, CatalogueItem[], UnknownAction, string[]][] = [
    ["addProduct on an empty list", [], addProduct({ products: [a] }), ["a"]],
    ["addProduct puts new items first", [b1], addProduct({ products: [a] }), ["a", "b1"]],
    ["addProductItem replaces the bare product", [a, c], addProductItem({ products: [item("c1", "C")] }), ["c1", "a"]],
    ["removeProduct drops all of its items", [a, b1, b2], removeProduct({ products: [item("x", "B")] }), ["a"]],
    ["removeProductItems of some items", [a, b1, b2], removeProductItems({ products: [b2] }), ["a", "b1"]],
    ["removeProductItems of every item brings the product back first", [a, b1, b2], removeProductItems({ products: [b1, b2] }), ["B", "a"]],
    ["editProduct replaces by id", [a, b1], editProduct({ products: [item("b1", "B", { name: "Rye" })] }), ["a", "b1"]],
    ["editProductItem ignores unknown ids", [a], editProductItem({ products: [item("zz", "Z")] }), ["a"]],
  ];
  it.each(cases)("%s", (_name, before, action, after) => {
    const state = rootReducer(
      rootReducer(undefined, saveProductsList({ products: before })),
      action,
    );
    expect(ids(state.productsList.products)).toEqual(after);
  });

  it("builds the returning product entry from the group's first element", () => {
    const state = rootReducer(rootReducer(undefined, saveProductsList({ products: [b1, b2] })), removeProductItems({ products: [b1, b2] }));
    expect(state.productsList.products).toEqual([
      { id: "B", productID: "B", displayName: "Bread", name: "Bread", categoryID: "c", barcode: "123", price: 120, inStock: 4 },
    ]);
  });

  it("editProduct carries the new fields", () => {
    const state = rootReducer(rootReducer(undefined, saveProductsList({ products: [a] })), editProduct({ products: [item("a", "A", { name: "Pear" })] }));
    expect(state.productsList.products[0].name).toBe("Pear");
  });
});

describe("SALES and the reset", () => {
  it("saveSales appends with a default date; RESET_ALL_STATE empties every slice", () => {
    const store = makeStore();
    store.dispatch(saveSales({ sales: [1], amountGiven: 10, amountPaid: 10, storeDebt: 0, selectedClient: null, clientName: "" }));
    const when = new Date("2026-01-02T03:04:05Z");
    store.dispatch(saveSales({ sales: [2], amountGiven: 5, amountPaid: 5, storeDebt: 0, selectedClient: "c", clientName: "C", date: when }));
    store.dispatch(saveProductsList({ products: [item("a", "A")] }));
    store.dispatch(saveEmployeesList({ employees: [{} as Employee] }));
    store.dispatch(saveProfile({ profile: "x" }));
    store.dispatch(saveCurrency({ currency: "EUR" }));
    const sales = store.getState().localSales.sales;
    expect(sales).toHaveLength(2);
    expect(sales[0].date).toBeInstanceOf(Date);
    expect(sales[1].date).toBe(when);

    resetAllState(store);
    expect(store.getState()).toEqual({
      userProfile: { profile: "" },
      stockCurrency: { currency: "" },
      localSales: { sales: [] },
      productsList: { products: [] },
      employeesList: { employees: [] },
    });
  });
});
