import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Provider } from "react-redux";
import "./index.css";
import { App } from "./app/App";
import { installWindowErrorLogging, logInfo } from "./app/log";
import { store } from "./app/store";
import { configureCloud } from "./cloud/configure";
import "./i18n";

// Start of the page: cloud client, translations (on import), store (on
// import), error hooks, then the screens.
configureCloud();
installWindowErrorLogging();
void logInfo("App started", { origin: window.location.origin, backend: "main" });

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <Provider store={store}>
      <StrictMode>
        <App />
      </StrictMode>
    </Provider>,
  );
}
