import { afterEach, describe, expect, it } from "vitest";
import { setNativeBackend } from "./channel";
import { invoke, log, LogLevel, openUrl, sql } from "./index";
import { installFakeNative, type FakeNative } from "./testing";

let fake: FakeNative | undefined;
let relay: ((event: Event) => void) | undefined;
afterEach(() => {
  fake?.uninstall();
  fake = undefined;
  if (relay) document.removeEventListener("marlune-call", relay);
  relay = undefined;
  document.documentElement.removeAttribute("data-marlune-channel");
});

describe("the real channel", () => {
  it("posts {cmd, args} through the shell's relay and unwraps the ok and err envelopes", async () => {
    const sent: unknown[] = [];
    // What the shell's relay does: answer each call event with an answer event.
    relay = (event: Event) => {
      const detail = (event as CustomEvent<string>).detail;
      const cut = detail.indexOf("\n");
      const m = JSON.parse(detail.slice(cut + 1)) as { cmd: string };
      sent.push(m);
      const envelope = m.cmd === "bad" ? JSON.stringify({ err: "VALIDATION: no" }) : JSON.stringify({ ok: { n: 1 } });
      setTimeout(() =>
        document.dispatchEvent(new CustomEvent("marlune-answer", { detail: `${detail.slice(0, cut)}\n${envelope}` })),
      );
    };
    document.addEventListener("marlune-call", relay);
    document.documentElement.setAttribute("data-marlune-channel", "");
    setNativeBackend(null);
    await expect(invoke("fiscal_status", { adminId: "a" })).resolves.toEqual({ n: 1 });
    await expect(invoke("bad")).rejects.toBe("VALIDATION: no");
    await openUrl("https://example.test/");
    expect(sent).toEqual([
      { cmd: "fiscal_status", args: { adminId: "a" } },
      { cmd: "bad", args: {} },
      { plugin: "opener", cmd: "open_url", args: { url: "https://example.test/" } },
    ]);
  });

  it("rejects with a text when there is no native side", async () => {
    setNativeBackend(null);
    await expect(invoke("fiscal_status")).rejects.toBe("native channel unavailable");
  });
});

describe("the fake backend", () => {
  it("answers commands from its map and fails unknown ones as the dispatcher does", async () => {
    fake = installFakeNative({
      fiscal_status: (args) => ({ registered: args.adminId === "biz" }),
      fiscal_quote: () => {
        throw "VALIDATION: draft.lines is empty";
      },
    });
    await expect(invoke("fiscal_status", { adminId: "biz" })).resolves.toEqual({ registered: true });
    await expect(invoke("fiscal_quote", { draft: {} })).rejects.toBe("VALIDATION: draft.lines is empty");
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
    await log(LogLevel.Warn, "careful", "f@x.ts:1:2");
    expect(fake.calls.map((c) => c.cmd)).toEqual(["fiscal_status", "fiscal_quote", "nope"]);
    expect(fake.logs).toEqual([{ level: 4, message: "careful", location: "f@x.ts:1:2" }]);
  });

  it("runs the SQL bridge on sql.js with transactions", async () => {
    fake = installFakeNative();
    const alias = await sql.load("sqlite:secret:/data/marlune_sales.db");
    expect(alias).toBe("sqlite:/data/marlune_sales.db");
    await sql.execute(alias, "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)");
    await expect(sql.execute(alias, "INSERT INTO t (name, n) VALUES (?, ?)", ["a", 1])).resolves.toEqual([1, 1]);
    const tx = await sql.begin_transaction(alias);
    await sql.execute(alias, "INSERT INTO t (name, n) VALUES (?, ?)", ["b", 2], tx);
    await sql.rollback_transaction(tx);
    const tx2 = await sql.begin_transaction(alias);
    await sql.execute(alias, "UPDATE t SET n = n + ? WHERE name = ?", [10, "a"], tx2);
    await sql.commit_transaction(tx2);
    await expect(sql.select(alias, "SELECT name, n FROM t WHERE n > ?", [0])).resolves.toEqual([{ name: "a", n: 11 }]);
    await expect(sql.select("sqlite:other", "SELECT 1")).rejects.toBe("database sqlite:other is not loaded");
    await expect(sql.commit_transaction(99)).rejects.toBe("transaction 99 not found");
  });
});
