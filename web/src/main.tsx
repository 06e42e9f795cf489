import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Provider } from "react-redux";
import "./index.css";
import { AppErrorBoundary } from "./app/AppErrorBoundary";
import { installWindowErrorLogging, logError, logInfo } from "./platform/log";
import { store } from "./platform/store";
import { TillApp } from "./app/TillApp";
import { configureCloud } from "./platform/cloud/configure";
import { hideInputMarkers } from "./platform/native";
import "./platform/i18n";
import { initPrinterConfig } from "./printing/config";

// Start of the page: cloud client, translations (on import), store (on
// import), the shell's marker keys hidden before any key listener, error
// hooks, the start line, the printer settings, then the screens.
configureCloud();
hideInputMarkers();
installWindowErrorLogging();
void logInfo("App started", { origin: window.location.origin, backend: "main" });
void Promise.resolve()
  .then(initPrinterConfig)
  .catch((error: unknown) => logError("Fiscal printer init failed", { error: String(error) }));

const root = document.getElementById("root");
if (root) {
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
