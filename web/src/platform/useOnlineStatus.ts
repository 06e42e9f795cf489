import { useEffect, useState } from "react";
import { onlineProbeUrl } from "./config";

/** One request to the probe address: any answer is online, a failed request offline. */
export async function probeOnline(url: string = onlineProbeUrl): Promise<boolean> {
  try {
    await fetch(url, { cache: "no-store", mode: "no-cors" });
    return true;
  } catch {
    return false;
  }
}

const browserOnline = () => (typeof navigator === "undefined" || navigator.onLine === undefined ? true : navigator.onLine);

/**
 * Whether the till is online: the browser's flag at first, "offline" at
 * once, "online" confirmed by a probe; one probe when the hook comes into use
 * online. Results that arrive after the hook went out of use, or after a
 * later event, are dropped.
 */
export function useOnlineStatus(url: string = onlineProbeUrl): boolean {
  const [online, setOnline] = useState(browserOnline);

  useEffect(() => {
    let live = true;
    // Each event starts a new round; a probe's answer counts only in its own
    // round, so a probe that outlives a later "offline" cannot undo it.
    let round = 0;
    const probe = () => {
      const mine = ++round;
      void probeOnline(url).then((result) => {
        if (live && mine === round) setOnline(result);
      });
    };
    const onOffline = () => {
      round++;
      setOnline(false);
    };
    window.addEventListener("online", probe);
    window.addEventListener("offline", onOffline);
    if (browserOnline()) probe();
    return () => {
      live = false;
      window.removeEventListener("online", probe);
      window.removeEventListener("offline", onOffline);
    };
  }, [url]);

  return online;
}
