// The root component: one session check per page load chooses the screen
// from the signed-in account alone, never from the path.
import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { fetchBusinessDetails } from "../business/cloud";
import { cacheBusinessDetails, type BusinessDetails } from "../business/db";
import { isWorkerSession } from "../identity/session";
import { purgeOldDayReports } from "../checkout/dayReport";
import { openLocalDatabase } from "../platform/db/database";
import { SignInScreen } from "../signin/SignInScreen";
import { EmployeeLoginScreen } from "../till/EmployeeLoginScreen";
import { WorkerDashboard } from "../till/WorkerDashboard";
import { VerifyAccountScreen } from "../signin/VerifyAccountScreen";
import { BusyOverlay } from "../platform/ui";
import { runSessionCheck, storedIdTokenClaims, type SessionCheckDeps, type SessionView } from "./sessionCheck";

export const defaultSessionDeps: SessionCheckDeps = {
  storedClaims: storedIdTokenClaims,
  isWorkerSession: () => isWorkerSession(),
  loadBusinessDetails: (adminId) => fetchBusinessDetails(adminId),
  cacheBusinessDetails: (details) => cacheBusinessDetails(details as BusinessDetails),
  purgeOldDayReports: () => purgeOldDayReports(),
  openDatabase: () => openLocalDatabase(),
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

  switch (view.state) {
    case "loading":
      return (
        <div className="relative min-h-screen" data-screen="loading">
          <BusyOverlay label={t("LoggingIn")} />
        </div>
      );
    case "unverified":
      return <VerifyAccountScreen email={view.email} />;
    case "authed":
      return view.isWorker ? <WorkerDashboard displayName={view.displayName} /> : <EmployeeLoginScreen displayName={view.displayName} />;
    default:
      return <SignInScreen />;
  }
}
