// The root component: one session check per page load chooses the screen
// from the signed-in account alone, never from the path.
import { lazy, Suspense, useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { fetchBusinessDetails } from "../business/cloud";
import { cacheBusinessDetails, type BusinessDetails } from "../business/db";
import { isWorkerSession } from "../identity/session";
import { purgeOldDayReports } from "../checkout/dayReport";
import { openLocalDatabase } from "../platform/db/database";
import { SignInScreen } from "../signin/SignInScreen";
import { VerifyAccountScreen } from "../signin/VerifyAccountScreen";
import { BusyOverlay } from "../platform/ui";
import { runSessionCheck, storedIdTokenClaims, type SessionCheckDeps, type SessionView } from "./sessionCheck";

// The signed-in till's screens are code of their own: the sign-in screen
// paints without parsing them, and a stored session loads them beside its
// session check.
const loadEmployeeLogin = () => import("../till/EmployeeLoginScreen");
const EmployeeLoginScreen = lazy(() => loadEmployeeLogin().then((m) => ({ default: m.EmployeeLoginScreen })));
const WorkerDashboard = lazy(() => import("../till/WorkerDashboard").then((m) => ({ default: m.WorkerDashboard })));

export const defaultSessionDeps: SessionCheckDeps = {
  storedClaims: storedIdTokenClaims,
  isWorkerSession: () => isWorkerSession(),
  loadBusinessDetails: (adminId) => fetchBusinessDetails(adminId),
  cacheBusinessDetails: (details) => cacheBusinessDetails(details as BusinessDetails),
  purgeOldDayReports: () => purgeOldDayReports(),
  warmUp: () => Promise.all([openLocalDatabase(), loadEmployeeLogin()]),
};

export function TillApp({ deps = defaultSessionDeps }: { deps?: SessionCheckDeps }) {
  const { t } = useTranslation();
  const [view, setView] = useState<SessionView>({ state: "loading" });

  useEffect(() => {
    let shown = true;
    void runSessionCheck(deps, () => shown).then((result) => {
      if (shown) setView(result);
    });
    return () => {
      shown = false;
    };
  }, [deps]);

  const loading = (
    <div className="relative min-h-screen" data-screen="loading">
      <BusyOverlay label={t("LoggingIn")} />
    </div>
  );
  switch (view.state) {
    case "loading":
      return loading;
    case "unverified":
      return <VerifyAccountScreen email={view.email} />;
    case "authed":
      return (
        <Suspense fallback={loading}>
          {view.isWorker ? <WorkerDashboard displayName={view.displayName} /> : <EmployeeLoginScreen displayName={view.displayName} />}
        </Suspense>
      );
    default:
      return <SignInScreen />;
  }
}
