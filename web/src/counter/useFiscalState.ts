// The till's fiscal state as the counter sees it: the business, whether it is
// registered (as last answered, or last known when the check fails), its tax
// profile and the coupon link.
import { useCallback, useEffect, useRef, useState } from "react";
import { fiscalStatus } from "../fiscal/commands";
import { startFiscalSyncSchedule } from "../fiscal/sync";
import { fiscalAtkStatus, type AtkStatus } from "../fiscal/atk";
import { loadTaxProfile, resolveAdminId, type TaxProfile } from "../fiscal/cloud";
import { lastKnownFiscalStatus, rememberFiscalStatus, type KnownFiscalStatus } from "../checkout/fiscalRoad";

export interface FiscalSeen {
  adminId?: string;
  status: KnownFiscalStatus | null;
  unknown: boolean;
}

export type FiscalState = ReturnType<typeof useFiscalState>;

export function useFiscalState() {
  const [adminId, setAdminId] = useState<string | undefined>();
  const [status, setStatus] = useState<KnownFiscalStatus | null>(null);
  const [profile, setProfile] = useState<TaxProfile | null>(null);
  const [linkStatus, setLinkStatus] = useState<AtkStatus | null>(null);
  const alive = useRef(true);
  // The status as last answered: a sale reads it after awaiting the check,
  // never a value of the render that started it.
  const fiscalSeen = useRef<FiscalSeen>({ status: null, unknown: false });
  const statusCheck = useRef<Promise<void>>(Promise.resolve());

  const checkFiscalStatus = useCallback(async (id: string) => {
    try {
      const s = await fiscalStatus(id);
      rememberFiscalStatus(id, s);
      const known = { adminId: id, registered: s.registered === true };
      fiscalSeen.current = { adminId: id, status: known, unknown: false };
      if (!alive.current) return;
      setStatus(known);
      if (s.registered) {
        fiscalAtkStatus(id).then(
          (link) => alive.current && setLinkStatus(link),
          (e: unknown) => console.error("Fiscal status unavailable:", e),
        );
      }
    } catch (e) {
      console.error("Fiscal status unavailable:", e);
      // A till seen registered keeps its journal; one never seen refuses to sell.
      const seen = lastKnownFiscalStatus(id);
      fiscalSeen.current = { adminId: id, status: seen ?? null, unknown: !seen };
      if (alive.current) setStatus(seen ?? null);
    }
  }, []);

  /** Resolves the business, then its status; a sale started meanwhile waits for both. */
  const recheckStatus = useCallback(() => {
    const business = resolveAdminId().catch(() => undefined);
    statusCheck.current = business.then(async (id) => {
      if (!alive.current || !id) return;
      setAdminId(id);
      await checkFiscalStatus(id);
    });
    return business;
  }, [checkFiscalStatus]);

  useEffect(() => {
    alive.current = true;
    let stopSchedule: (() => void) | undefined;
    void recheckStatus().then((id) => {
      if (!alive.current || !id) return;
      stopSchedule = startFiscalSyncSchedule(id);
      loadTaxProfile(id).then(
        (p) => alive.current && setProfile(p),
        (e: unknown) => console.error("Tax profile unavailable:", e),
      );
    });
    return () => {
      alive.current = false;
      stopSchedule?.();
    };
  }, [recheckStatus]);

  return { adminId, status, profile, setProfile, linkStatus, setLinkStatus, fiscalSeen, statusCheck, recheckStatus };
}
