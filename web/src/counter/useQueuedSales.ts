// The cloud road's offline queue as the counter shows it: how many sales wait,
// sent again whenever the connection comes back.
import { useCallback, useEffect, useRef, useState } from "react";
import { flushPendingSales, listPendingSales } from "../checkout/pendingSales";
import { syncCashMovements } from "../shift";

export function useQueuedSales() {
  const [queued, setQueued] = useState(0);
  const alive = useRef(true);

  const refreshQueued = useCallback(async () => {
    const n = await listPendingSales().then(
      (rows) => rows.length,
      () => 0,
    );
    if (alive.current) setQueued(n);
  }, []);

  // The cash movements wait for the connection too.
  useEffect(() => {
    alive.current = true;
    void refreshQueued();
    void syncCashMovements();
    const onOnline = () => {
      void flushPendingSales()
        .catch(() => undefined)
        .finally(() => void refreshQueued());
      void syncCashMovements();
    };
    window.addEventListener("online", onOnline);
    return () => {
      alive.current = false;
      window.removeEventListener("online", onOnline);
    };
  }, [refreshQueued]);

  return { queued, refreshQueued };
}
