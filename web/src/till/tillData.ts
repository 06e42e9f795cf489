// Loading the till's staff, catalogue and business details for the login
// screen. A cloud reload fetches first and replaces the caches only when
// the fetch succeeded, so a failed fetch keeps what the till had.
import { logError } from "../platform/log";
import { resetAllState, saveEmployeesList, saveProductsList, type AppDispatch } from "../platform/store";
import { fetchBusinessDetails } from "../business/cloud";
import { fetchProductsAndEmployees } from "../catalogue/cloud";
import { belongsToSelectedBranch } from "../branches/db";
import { cacheBusinessDetails, readBusinessDetails, type BusinessRow } from "../business/db";
import { flattenCatalogue, loadProductsWithItems, replaceCatalogue, type ProductWithItems } from "../catalogue/db";
import { hasLocalTables } from "../platform/db/database";
import { deleteLegacyBrowserDatabase } from "../platform/db/legacy";
import { readEmployees, replaceEmployees, type Employee } from "../staff/db";
import { loadTaxProfile, resolveAdminId } from "../fiscal";
import { getSessionUser } from "../identity/session";

export type StillCurrent = () => boolean;

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function putInStore(dispatch: AppDispatch, employees: Employee[], products: ProductWithItems[]) {
  dispatch(saveEmployeesList({ employees }));
  dispatch(saveProductsList({ products: flattenCatalogue(products).items }));
}

const ofBranch = (products: ProductWithItems[], employees: Employee[]) => ({
  products: products.filter((r) => belongsToSelectedBranch(r.product?.branchID)),
  employees: employees.filter((e) => belongsToSelectedBranch(e.branchID)),
});

/** Reload from the cloud; answers "FailedToLoadData" when the fetch failed (the caches are then kept). */
export async function reloadFromCloud(dispatch: AppDispatch, current: StillCurrent): Promise<"ok" | "FailedToLoadData" | "dropped"> {
  void resolveAdminId()
    .then((id) => (id ? loadTaxProfile(id) : undefined))
    .catch((e: unknown) => logError("Failed to refresh VAT settings", { error: errText(e) }));
  const answer = await fetchProductsAndEmployees();
  if (!current()) return "dropped";
  if ("error" in answer) return "FailedToLoadData";
  const { products, employees } = ofBranch(answer.products, answer.employees);
  // Each cache is replaced in one transaction; not waited for, so the store fills first.
  void replaceCatalogue(products).catch((e: unknown) => logError("Failed to save products", { error: errText(e) }));
  void replaceEmployees(employees).catch((e: unknown) => logError("Failed to save employees", { error: errText(e) }));
  putInStore(dispatch, employees, products);
  return "ok";
}

/**
 * Once the next frame is painted (or 100 ms have passed, as in a hidden
 * window that paints no frames), so the PIN pad shows before the catalogue's
 * reads take the script thread.
 */
function afterPaint(): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(limit);
      resolve();
    };
    const limit = setTimeout(done, 100);
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => setTimeout(done, 0));
  });
}

/**
 * Local staff and catalogue when both are there, else a cloud reload. The
 * staff go into the store first and `staffIn` is told, so the PIN pad takes
 * a cashier while the catalogue, the long part, is still being read; the
 * answer comes once the catalogue is in too (or the cloud reload is done).
 */
export async function loadSalesData(dispatch: AppDispatch, current: StillCurrent, staffIn: () => void = () => {}): Promise<"ok" | "FailedToLoadData" | "dropped"> {
  if (!(await hasLocalTables())) return reloadFromCloud(dispatch, current);
  const employees = (await readEmployees()).filter((e) => belongsToSelectedBranch(e.branchID));
  if (!current()) return "dropped";
  if (employees.length === 0) return reloadFromCloud(dispatch, current);
  dispatch(saveEmployeesList({ employees }));
  staffIn();
  await afterPaint();
  const products = (await loadProductsWithItems()).filter((r) => belongsToSelectedBranch(r.product?.branchID));
  if (!current()) return "dropped";
  if (products.length === 0) return reloadFromCloud(dispatch, current);
  dispatch(saveProductsList({ products: flattenCatalogue(products).items }));
  return "ok";
}

export async function businessIdOfSession(): Promise<string | undefined> {
  const session = await getSessionUser();
  if ("error" in session) return undefined;
  const a = session.attributes;
  return a["custom:adminID"]?.trim() || a["custom:adminId"]?.trim() || session.user.userId;
}

/** Shows the local row, then the cloud's once cached. */
export async function loadBusinessDetails(show: (row: BusinessRow) => void, failure = "Failed to load business details", localFirst = true): Promise<void> {
  try {
    if (localFirst) {
      const [row] = await readBusinessDetails();
      if (row) show(row);
    }
    const id = await businessIdOfSession();
    const answer = await fetchBusinessDetails(id);
    if ("businessDetails" in answer) show(await cacheBusinessDetails(answer.businessDetails));
  } catch (e) {
    void logError(failure, { error: errText(e) });
  }
}

/** The reload button's clearing before it loads again. */
export async function clearForReload(dispatch: AppDispatch): Promise<void> {
  resetAllState({ dispatch });
  // Nothing is deleted from the caches here: the reload replaces them once the cloud answered.
  await deleteLegacyBrowserDatabase().catch((e: unknown) => console.error(e));
}
