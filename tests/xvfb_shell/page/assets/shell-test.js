// Drives the shell from inside its window and reports every outcome to the
// test program through the command channel.
import { invoke, log, LogLevel, openUrl, sql } from "/native/index.js";

const settle = (promise) =>
  promise.then(
    (value) => ({ resolved: true, value }),
    (error) => ({ resolved: false, type: typeof error, error }),
  );

const violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  violations.push({ directive: e.effectiveDirective, blocked: e.blockedURI });
});

async function sha256Base64(text) {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return btoa(String.fromCharCode(...new Uint8Array(digest)));
}

async function run() {
  const report = {};
  report.origin = location.origin;
  report.storedBefore = localStorage.getItem("marlune.shellTest");
  const nonce = String(Math.random()).slice(2);
  localStorage.setItem("marlune.shellTest", nonce);
  report.storedNow = nonce;

  report.resolved = await settle(invoke("read_log_file_cmd"));
  report.rejected = await settle(invoke("test_fail"));
  report.unknown = await settle(invoke("no_such_command"));
  report.badArgument = await settle(invoke("fiscal_status", { adminId: 5 }));
  // Two answers from worker threads, the later-started one first in line.
  const [a, b] = await Promise.all([settle(invoke("test_async", { value: { n: 1 } })), settle(invoke("test_async", { value: [2, "two"] }))]);
  report.async = [a, b];

  report.logDebug = await settle(log(LogLevel.Debug, `debug-record-${nonce}`, "run@shell-test.js:1:1"));
  report.logInfo = await settle(log(LogLevel.Info, `info-record-${nonce}`, "run@shell-test.js:2:1"));
  report.logNonce = nonce;

  report.sqlOtherFile = await settle(sql.load("sqlite:key:/tmp/not-the-page-database.db"));
  report.sqlRoundTrip = await settle(
    (async () => {
      const path = await invoke("test_db_path");
      const key = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
      const db = await sql.load(`sqlite:${key}:${path}`);
      await sql.execute(db, "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT)");
      const tx = await sql.begin_transaction(db);
      const inserted = await sql.execute(db, "INSERT INTO t (name) VALUES (?)", ["Marlune"], tx);
      await sql.commit_transaction(tx);
      const rows = await sql.select(db, "SELECT name FROM t WHERE id = ?", [inserted[1]]);
      return { inserted, rows };
    })(),
  );
  report.openerRefused = await settle(openUrl("file:///etc/passwd"));

  // Only the top frame's relay holds the channel: neither the page's own
  // script nor a same-origin frame can post to it.
  report.topChannel = Boolean(window.webkit?.messageHandlers?.marlune);
  const frame = document.createElement("iframe");
  document.body.appendChild(frame);
  const handler = frame.contentWindow.webkit?.messageHandlers?.marlune;
  report.frameChannel = Boolean(handler);
  report.frameReached = handler
    ? await settle(
        Promise.race([
          handler.postMessage(JSON.stringify({ cmd: "test_async", args: { value: "from a frame" } })),
          new Promise((resolve) => setTimeout(() => resolve("no answer"), 2000)),
        ]),
      )
    : null;
  frame.remove();

  // A request nested 100,000 levels deep is answered with the reader's error.
  report.deepRequest = JSON.parse(
    await rawCall(`{"cmd":"test_async","args":{"value":${"[".repeat(100000)}${"]".repeat(100000)}}}`),
  );

  report.fetchBlocked = await settle(fetch("http://127.0.0.1:65534/blocked").then((r) => r.status));
  await new Promise((resolve) => setTimeout(resolve, 0));
  report.violations = violations;

  const index = await fetch("/index.html");
  const login = await fetch("/Login");
  const script = await fetch("/assets/shell-test.js");
  const scriptText = await script.text();
  report.index = {
    sameBody: (await index.text()) === (await login.text()),
    loginType: login.headers.get("content-type"),
    csp: index.headers.get("content-security-policy"),
  };
  report.script = { type: script.headers.get("content-type"), hash: `'sha256-${await sha256Base64(scriptText)}'` };

  // Leaving our origin is refused: the page stays and the refusal is logged.
  location.href = "http://127.0.0.1:65534/away";
  report.navigationRefused = await waitForLogLine("Navigation refused: http://127.0.0.1:65534/away");
  report.originAfterNavigation = location.origin;

  await invoke("test_report", report);
}

// One call as the relay carries it, with a request text of our own making.
function rawCall(text) {
  const id = "raw-1";
  return new Promise((resolve) => {
    const onAnswer = (event) => {
      if (!event.detail.startsWith(`${id}\n`)) return;
      document.removeEventListener("marlune-answer", onAnswer);
      resolve(event.detail.slice(id.length + 1));
    };
    document.addEventListener("marlune-answer", onAnswer);
    document.dispatchEvent(new CustomEvent("marlune-call", { detail: `${id}\n${text}` }));
  });
}

async function waitForLogLine(text) {
  for (let attempt = 0; attempt < 400; attempt++) {
    const log = await invoke("read_log_file_cmd");
    if (log.includes(text)) return true;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  return false;
}

// Input through the X server, sent by the test program once the page is
// ready: what reached the page, in order. Keys "5" and "0" take the page
// 80 ms each, as a busy page does; End ends the run.
async function input() {
  document.body.innerHTML =
    '<input id="field" style="position:fixed;left:0;top:0;width:100%;height:40%">' +
    '<button id="button" style="position:fixed;left:0;top:50%;width:100%;height:50%">press</button>';
  const field = document.getElementById("field");
  const seen = [];
  const codes = ["3830001000028", "8000500"];
  document.addEventListener("marlune-scan", (event) => {
    seen.push(["scan", event.detail]);
    if (codes.includes(event.detail)) event.preventDefault();
  });
  // As the front end's seam does: the shell's marker key reaches no listener.
  window.addEventListener(
    "keydown",
    (event) => {
      if (event.key === "F20" && (event.code === "" || event.code === "Unidentified")) {
        seen.push(["marker"]);
        event.stopImmediatePropagation();
      }
    },
    true,
  );
  window.addEventListener(
    "keydown",
    (event) => {
      seen.push(["key", event.key]);
      if (event.key === "5" || event.key === "0") {
        const end = performance.now() + 80;
        while (performance.now() < end);
      }
      if (event.key === "End") void invoke("test_report", { seen: seen.filter((s) => s[0] !== "marker"), markers: seen.filter((s) => s[0] === "marker").length, field: field.value });
    },
    true,
  );
  window.addEventListener("pointerdown", (event) => seen.push(["press", event.target.id]), true);
  field.focus();
  await invoke("test_ready");
}

// Many calls with large answers, some answered from other threads, in
// bursts, and answers that come after WebKit let its idle script context go
// (it does after 10 s without a message): every answer as sent, and the
// program whole at the end.
async function stress() {
  const big = "x".repeat(200000);
  let answered = 0;
  const wrong = [];
  const expect = async (call, sent) => {
    const got = await call;
    if (JSON.stringify(got) !== JSON.stringify(sent)) wrong.push(JSON.stringify(sent).slice(0, 40));
    answered += 1;
  };
  for (let round = 0; round < 3; round++) {
    for (let burst = 0; burst < 20; burst++) {
      const calls = [];
      for (let i = 0; i < 20; i++) {
        const value = [round, i, big.slice(i * 997)];
        calls.push(expect(invoke("test_async", { value }), value));
        calls.push(expect(invoke("test_echo", { value: [round, i, "é€😀"] }), [round, i, "é€😀"]));
        calls.push(invoke("read_log_file_cmd").then(() => (answered += 1)));
      }
      await Promise.all(calls);
    }
    if (round < 2) await expect(invoke("test_later", { value: [round, big], ms: 12000 }), [round, big]);
  }
  await invoke("test_report", { answered, wrong });
}

const start = async () => {
  const mode = await invoke("test_mode");
  return mode === "input" ? input() : mode === "stress" ? stress() : run();
};
start().catch((error) => invoke("test_report", { crashed: String(error && error.stack ? error.stack : error) }));
