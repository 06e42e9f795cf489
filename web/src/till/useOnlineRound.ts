// Whenever the till comes online: the push channel, then one flush of the
// offline sale queue (never two at once).
import { useEffect, useRef } from "react";
import { connectPushChannel } from "./push";
import { useAppDispatch } from "../platform/store";
import { useOnlineStatus } from "../platform/useOnlineStatus";
import { flushPendingSales } from "../checkout/pendingSales";

export function useOnlineRound(): boolean {
  const online = useOnlineStatus();
  const dispatch = useAppDispatch();
  const flushing = useRef(false);
  useEffect(() => {
    if (!online || flushing.current) return;
    flushing.current = true;
    void connectPushChannel(dispatch);
    void flushPendingSales()
      .catch(() => undefined)
      .finally(() => {
        flushing.current = false;
      });
  }, [online, dispatch]);
  return online;
}
