// What the script does when it loads, in this order, before any screen exists.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Provider } from "react-redux";
import { configureCloud } from "../cloud/configure";
import { i18n } from "../i18n";
import { initPrinterConfig } from "../printing/config";
import { AppErrorBoundary } from "./AppErrorBoundary";
import { installWindowErrorLogging, logError, logInfo } from "./log";
import { store } from "./store";
import { TillApp } from "./TillApp";

export function startTill(root: HTMLElement | null = document.getElementById("root")): void {
  configureCloud();
  // The translations and the store exist from their modules' first import.
  void i18n;
  installWindowErrorLogging();
  void logInfo("App started", { origin: window.location.origin, backend: "main" });
  try {
    void Promise.resolve(initPrinterConfig() as unknown).catch((error: unknown) =>
      logError("Fiscal printer init failed", { error: String(error) }),
    );
  } catch (error) {
    void logError("Fiscal printer init failed", { error: String(error) });
  }
  if (!root) return;
  createRoot(root).render(
    <Provider store={store}>
      <StrictMode>
        <AppErrorBoundary>
          <TillApp />
        </AppErrorBoundary>
      </StrictMode>
    </Provider>,
  );
}
