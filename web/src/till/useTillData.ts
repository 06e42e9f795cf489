// The login screen's till data: the business, the branches and the chosen
// one, the staff and catalogue loaded into the store, and the reload. A
// generation number lets a reload drop the answers of the load before it.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { logError } from "../platform/log";
import { useAppDispatch } from "../platform/store";
import { readSelectedBranch, resolveBranchChoice, saveSelectedBranch, type Branch } from "../branches/db";
import type { BusinessRow } from "../business/db";
import { isManagerSession, verifyAccountPassword } from "../identity/session";
import { listPendingSales } from "../checkout/pendingSales";
import { clearForReload, loadBusinessDetails, loadSalesData, reloadFromCloud } from "./tillData";

/** onReload clears what the cashier typed; it runs at the start of each reload. */
export function useTillData(onReload: () => void) {
  const { t } = useTranslation();
  const dispatch = useAppDispatch();
  const generation = useRef(0);
  const [loading, setLoading] = useState(true);
  // The staff are in and the PIN pad takes a cashier; the catalogue is not yet.
  const [catalogueLoading, setCatalogueLoading] = useState(false);
  const [message, setMessage] = useState("");
  const [business, setBusiness] = useState<BusinessRow | null>(null);
  const [branches, setBranches] = useState<Branch[]>([]);
  const [selected, setSelected] = useState<Branch | undefined>(() => readSelectedBranch());
  const [choiceRequired, setChoiceRequired] = useState(false);
  const [chooserOpen, setChooserOpen] = useState(false);
  const [isManager, setIsManager] = useState(false);
  const onReloadRef = useRef(onReload);
  useEffect(() => {
    onReloadRef.current = onReload;
  });

  const current = useCallback(() => {
    const at = generation.current;
    return () => generation.current === at;
  }, []);

  const branchStep = useCallback(async (): Promise<boolean> => {
    const choice = await resolveBranchChoice();
    setBranches(choice.branches);
    setSelected(readSelectedBranch());
    setChoiceRequired(choice.choose);
    if (choice.choose) setChooserOpen(true);
    return choice.choose;
  }, []);

  const loadData = useCallback(async () => {
    const still = current();
    void loadBusinessDetails((row) => still() && setBusiness(row));
    try {
      if (await branchStep()) return;
      if (!still()) return;
      const answer = await loadSalesData(dispatch, still, () => {
        if (!still()) return;
        setLoading(false);
        setCatalogueLoading(true);
      });
      if (answer === "FailedToLoadData") setMessage(t("FailedToLoadData", "The staff and products could not be loaded."));
    } catch (e) {
      void logError("Failed to load sales data", { error: e instanceof Error ? e.message : String(e) });
    } finally {
      if (still()) {
        setLoading(false);
        setCatalogueLoading(false);
      }
    }
  }, [branchStep, current, dispatch, t]);

  useEffect(() => {
    void Promise.resolve().then(loadData);
    void isManagerSession().then(setIsManager);
  }, [loadData]);

  const reload = useCallback(async () => {
    generation.current += 1;
    const still = current();
    setMessage("");
    setLoading(true);
    setCatalogueLoading(false);
    onReloadRef.current();
    await clearForReload(dispatch);
    await loadBusinessDetails((row) => still() && setBusiness(row), "Failed to reload business details", false);
    // A failed branch step counts as no choice required.
    const required = await branchStep().catch(() => false);
    if (!required && still()) {
      try {
        const answer = await reloadFromCloud(dispatch, still);
        if (answer === "FailedToLoadData") setMessage(t("FailedToLoadData", "The staff and products could not be loaded."));
      } catch (e) {
        void logError("Failed to reload sales data", { error: e instanceof Error ? e.message : String(e) });
        setMessage(t("FailedToLoadData", "The staff and products could not be loaded."));
      }
    }
    if (still()) setLoading(false);
  }, [branchStep, current, dispatch, t]);

  const chooseBranch = useCallback(
    async (branch: Branch, typed: string): Promise<string | undefined> => {
      if (!choiceRequired && selected && branch.branchID === selected.branchID) {
        setChooserOpen(false);
        return undefined;
      }
      const waiting = await listPendingSales().then(
        (rows) => rows.length,
        () => 0,
      );
      if (waiting > 0) return t("BranchSalesWaiting");
      const passwordRequired = !choiceRequired && !!selected;
      if (passwordRequired && (!typed || !(await verifyAccountPassword(typed)))) return t("WrongPassword");
      setChooserOpen(false);
      saveSelectedBranch(branch);
      setSelected(branch);
      setChoiceRequired(false);
      void reload();
      return undefined;
    },
    [choiceRequired, selected, t, reload],
  );

  /** Drops the answers of loads under way, as a reload does. */
  const newGeneration = useCallback(() => {
    generation.current += 1;
  }, []);

  return {
    loading,
    catalogueLoading,
    message,
    setMessage,
    business,
    branches,
    selected,
    choiceRequired,
    chooserOpen,
    setChooserOpen,
    isManager,
    reload,
    chooseBranch,
    newGeneration,
  };
}
