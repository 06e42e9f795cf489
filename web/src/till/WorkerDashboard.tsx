// An account of the worker group sells at the counter as itself: no PIN,
// no branch filter.
import { useCallback, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { logError } from "../platform/log";
import { saveProductsList, useAppDispatch, useAppSelector } from "../platform/store";
import { fetchBusinessDetails } from "../business/cloud";
import { fetchProducts } from "../catalogue/cloud";
import { cacheBusinessDetails, readBusinessDetails, type BusinessRow } from "../business/db";
import { flattenCatalogue, loadProductsWithItems, replaceCatalogue } from "../catalogue/db";
import { hasLocalTables } from "../platform/db/database";
import type { Employee } from "../staff/db";
import { getSessionUser, managerAsEmployee } from "../identity/session";
import { BusyOverlay } from "../platform/ui";
import { SalesCounterScreen } from "../counter/SalesCounterScreen";
import type { ShiftRecord } from "../shift";
import { openShiftRecord } from "../counter/shift";
import { businessIdOfSession } from "./tillData";
import { useLogout } from "./useLogout";
import { useOnlineRound } from "./useOnlineRound";

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function WorkerDashboard({ displayName }: { displayName?: string }) {
  const { t } = useTranslation();
  const dispatch = useAppDispatch();
  useOnlineRound();
  const catalogue = useAppSelector((s) => s.productsList.products);
  const [loading, setLoading] = useState(true);
  const [ready, setReady] = useState(false);
  const [employee, setEmployee] = useState<Employee | null>(null);
  const [shift, setShift] = useState<ShiftRecord | null>(null);
  const [business, setBusiness] = useState<BusinessRow | null>(null);

  useEffect(() => {
    let shown = true;
    void (async () => {
      try {
        const session = await getSessionUser();
        if ("error" in session) throw new Error(session.error);
        const me = managerAsEmployee(session.attributes.sub ?? session.user.userId, session.attributes);
        const open = (await openShiftRecord()) ?? null;
        if (!shown) return;
        setEmployee(me);
        setShift(open);
      } catch (e) {
        void logError("Failed to load the worker session", { error: errText(e) });
      }
      if (shown) setReady(true);
      try {
        const local = (await hasLocalTables()) ? await loadProductsWithItems() : [];
        if (local.length > 0) {
          if (shown) dispatch(saveProductsList({ products: flattenCatalogue(local).items }));
        } else {
          const answer = await fetchProducts();
          if ("error" in answer) throw new Error(answer.error);
          await replaceCatalogue(answer.products);
          if (shown) dispatch(saveProductsList({ products: flattenCatalogue(answer.products).items }));
        }
      } catch (e) {
        void logError("Failed to load products", { error: errText(e) });
      } finally {
        if (shown) setLoading(false);
      }
      try {
        const [row] = await readBusinessDetails();
        if (row) {
          if (shown) setBusiness(row);
        } else {
          const answer = await fetchBusinessDetails(await businessIdOfSession());
          if ("businessDetails" in answer) {
            const cached = await cacheBusinessDetails(answer.businessDetails);
            if (shown) setBusiness(cached);
          }
        }
      } catch (e) {
        void logError("Failed to load business details", { error: errText(e) });
      }
    })();
    return () => {
      shown = false;
    };
  }, [dispatch]);

  const forgetShift = useCallback(() => setShift(null), []);
  const { start: startLogout, element: logoutElement, shown: logoutShown } = useLogout(forgetShift);

  return (
    <div data-screen="worker-dashboard" className="relative min-h-screen">
      {ready && employee ? (
        <SalesCounterScreen
          key={`${employee.employeeID}:${shift?.id ?? "closed"}`}
          catalogue={catalogue}
          business={business}
          employee={employee}
          shift={shift}
          displayName={displayName}
          onLogout={() => void startLogout()}
          onLogoutAfterShiftClosed={forgetShift}
          onShiftOpened={(s) => setShift(s)}
          outerDialogOpen={logoutShown}
        />
      ) : null}
      {loading ? <BusyOverlay label={t("LoadingData")} /> : null}
      {logoutElement}
    </div>
  );
}
