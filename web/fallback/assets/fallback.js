// Stand-in page until the front end is built: shows the product name and
// what the native side answers for the fiscal status.
import { invoke, log, LogLevel } from "/native/index.js";

const out = document.getElementById("status");
const adminId = localStorage.getItem("marlune.adminId") || "local";

log(LogLevel.Info, "App started", "fallback@/assets/fallback.js:1:1").catch(() => {});
invoke("fiscal_status", { adminId }).then(
  (status) => { out.textContent = JSON.stringify(status, null, 2); },
  (error) => { out.textContent = error; },
);
