// Tests and benchmarks only: the seam's backend played by the native side
// itself. marlune-invoke runs the till's commands and the page's SQL bridge
// (real SQLCipher files, real key and file commands) from its standard
// input, one JSON request per line, answering each by its line number.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import { setNativeBackend, type NativeMessage } from "../native/channel";

export interface BridgePipe {
  /** The tool's process. */
  child: ChildProcessWithoutNullStreams;
  /** Ends the tool and puts the real channel back. */
  close(): Promise<void>;
}

/** Starts marlune-invoke with its data folder under `dataHome` and routes the seam to it. */
export function installBridgePipe(binary: string, dataHome: string): BridgePipe {
  const child = spawn(binary, ["--secrets=memory"], {
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += String(chunk)));
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let lines = 0;
  createInterface({ input: child.stdout }).on("line", (text) => {
    const answer = JSON.parse(text) as { line: number; ok?: unknown; err?: string };
    const waiter = pending.get(answer.line);
    pending.delete(answer.line);
    if (!waiter) return;
    if ("err" in answer) waiter.reject(answer.err);
    else waiter.resolve(answer.ok);
  });
  const ended = new Promise<void>((resolve) =>
    child.on("close", () => {
      for (const w of pending.values()) w.reject(`marlune-invoke ended: ${stderr}`);
      pending.clear();
      resolve();
    }),
  );

  setNativeBackend(
    (message: NativeMessage) =>
      new Promise((resolve, reject) => {
        lines += 1;
        pending.set(lines, { resolve, reject });
        const request = message.plugin ? { plugin: message.plugin, cmd: message.cmd, args: message.args } : { cmd: message.cmd, args: message.args };
        child.stdin.write(`${JSON.stringify(request)}\n`);
      }),
  );

  return {
    child,
    async close() {
      setNativeBackend(null);
      child.stdin.end();
      await ended;
    },
  };
}
