// The page's one central store: five slices, and RESET_ALL_STATE to empty them all.
import { combineReducers, configureStore, createAction, createSlice, original, type PayloadAction } from "@reduxjs/toolkit";
import { useDispatch, useSelector } from "react-redux";
import type { CatalogueItem, Employee } from "./records";

export type { CatalogueItem };

export const RESET_ALL_STATE = "RESET_ALL_STATE";
export const resetAllStateAction = createAction(RESET_ALL_STATE);

const profileSlice = createSlice({
  name: "PROFILE",
  initialState: { profile: "" },
  reducers: {
    saveProfile(state, action: PayloadAction<{ profile: string }>) {
      state.profile = action.payload.profile;
    },
  },
});

const stockSlice = createSlice({
  name: "STOCK",
  initialState: { currency: "" },
  reducers: {
    saveCurrency(state, action: PayloadAction<{ currency: string }>) {
      state.currency = action.payload.currency;
    },
  },
});

export interface LocalSale {
  sales: unknown;
  amountGiven: unknown;
  amountPaid: unknown;
  storeDebt: unknown;
  selectedClient: unknown;
  clientName: unknown;
  date: Date;
}

export type SaveSalesPayload = Omit<LocalSale, "date"> & { date?: Date };

const salesSlice = createSlice({
  name: "SALES",
  initialState: { sales: [] as LocalSale[] },
  reducers: {
    saveSales(state, action: PayloadAction<SaveSalesPayload>) {
      const { sales, amountGiven, amountPaid, storeDebt, selectedClient, clientName, date } = action.payload;
      state.sales.push({ sales, amountGiven, amountPaid, storeDebt, selectedClient, clientName, date: date ?? new Date() });
    },
    clearSales(state) {
      state.sales = [];
    },
  },
});

type ProductsPayload = PayloadAction<{ products: CatalogueItem[] }>;
type ProductsState = { products: CatalogueItem[] };

// The catalogue and the staff are held as lists of objects. A list is frozen
// as a whole when it enters the store, and its entries are never changed in
// place (every reducer builds a new list): so the store does not walk and
// freeze a hundred thousand entries one by one on every change.
const held = <T>(list: T[]): T[] => (Object.isFrozen(list) ? list : (Object.freeze(list) as T[]));

// The list as it was before this action, not a draft: a draft would wrap
// each entry the reducer touches.
const before = (state: ProductsState): readonly CatalogueItem[] => original(state)?.products ?? [];

function updateProducts(state: ProductsState, f: (current: readonly CatalogueItem[]) => CatalogueItem[]) {
  state.products = held(f(before(state)));
}

function groupByProduct(items: readonly CatalogueItem[]): Map<string, CatalogueItem[]> {
  const groups = new Map<string, CatalogueItem[]>();
  for (const item of items) {
    const group = groups.get(item.productID);
    if (group) group.push(item);
    else groups.set(item.productID, [item]);
  }
  return groups;
}

function replaceById(current: readonly CatalogueItem[], payload: readonly CatalogueItem[]): CatalogueItem[] {
  const byId = new Map(payload.map((item) => [item.id, item]));
  return current.map((item) => byId.get(item.id) ?? item);
}

const productsSlice = createSlice({
  name: "PRODUCTS",
  initialState: { products: [] } as ProductsState,
  reducers: {
    saveProductsList(state, action: ProductsPayload) {
      state.products = held(action.payload.products);
    },
    addProduct(state, action: ProductsPayload) {
      const added = action.payload.products;
      updateProducts(state, (current) => [...added, ...current]);
    },
    addProductItem(state, action: ProductsPayload) {
      const added = action.payload.products;
      const productIds = new Set(groupByProduct(added).keys());
      // A product shown without items gives way to its first items.
      updateProducts(state, (current) => [...added, ...current.filter((item) => !productIds.has(item.id))]);
    },
    removeProduct(state, action: ProductsPayload) {
      const productIds = new Set(action.payload.products.map((item) => item.productID));
      updateProducts(state, (current) => current.filter((item) => !productIds.has(item.productID)));
    },
    removeProductItems(state, action: ProductsPayload) {
      const removed = action.payload.products;
      const removedIds = new Set(removed.map((item) => item.id));
      updateProducts(state, (current) => {
        const emptied: CatalogueItem[] = [];
        for (const [productID, group] of groupByProduct(removed)) {
          const had = current.filter((item) => item.productID === productID).length;
          if (group.length !== had) continue;
          // Every item of the product went: the product shows on its own again.
          const first = group[0];
          emptied.push({
            id: productID,
            productID,
            displayName: first.name ?? "",
            name: first.name ?? "",
            categoryID: first.categoryID,
            description: first.description,
            shortDescription: first.shortDescription,
            barcode: first.barcode,
            price: first.price ?? 0,
            inStock: first.inStock ?? 0,
          });
        }
        return [...emptied, ...current.filter((item) => !removedIds.has(item.id))];
      });
    },
    editProduct(state, action: ProductsPayload) {
      updateProducts(state, (current) => replaceById(current, action.payload.products));
    },
    editProductItem(state, action: ProductsPayload) {
      updateProducts(state, (current) => replaceById(current, action.payload.products));
    },
  },
});

const employeesSlice = createSlice({
  name: "EMPLOYEES",
  initialState: { employees: [] as Employee[] },
  reducers: {
    saveEmployeesList(state, action: PayloadAction<{ employees: Employee[] }>) {
      state.employees = held(action.payload.employees);
    },
  },
});

export const { saveProfile } = profileSlice.actions;
export const { saveCurrency } = stockSlice.actions;
export const { saveSales, clearSales } = salesSlice.actions;
export const {
  saveProductsList,
  addProduct,
  addProductItem,
  removeProduct,
  removeProductItems,
  editProduct,
  editProductItem,
} = productsSlice.actions;
export const { saveEmployeesList } = employeesSlice.actions;

const sliceReducers = combineReducers({
  userProfile: profileSlice.reducer,
  stockCurrency: stockSlice.reducer,
  localSales: salesSlice.reducer,
  productsList: productsSlice.reducer,
  employeesList: employeesSlice.reducer,
});

export type RootState = ReturnType<typeof sliceReducers>;

export const rootReducer: typeof sliceReducers = (state, action) =>
  sliceReducers(action.type === RESET_ALL_STATE ? undefined : state, action);

export function makeStore(preloadedState?: Partial<RootState>) {
  return configureStore({
    reducer: rootReducer,
    preloadedState: preloadedState as RootState | undefined,
    // SALES records hold Date objects.
    middleware: (getDefault) => getDefault({ serializableCheck: false }),
  });
}

export const store = makeStore();

export type AppStore = ReturnType<typeof makeStore>;
export type AppDispatch = AppStore["dispatch"];

export const useAppDispatch = useDispatch.withTypes<AppDispatch>();
export const useAppSelector = useSelector.withTypes<RootState>();

/** Puts every slice back to its initial state. */
export function resetAllState(target: { dispatch: AppDispatch } = store): void {
  target.dispatch(resetAllStateAction());
}
