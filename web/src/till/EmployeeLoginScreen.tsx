// The till's login: a cashier's PIN or a manager's password, the till's
// branch, and the account's logout. With an employee logged in it shows the
// counter instead.
import { Eye, EyeOff, GitBranch, LogOut, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { logError } from "../platform/log";
import { useAppDispatch, useAppSelector } from "../platform/store";
import { BranchChooserDialog, branchLabel } from "../branches/BranchChooserDialog";
import { readSelectedBranch, resolveBranchChoice, saveSelectedBranch, type Branch } from "../branches/db";
import type { BusinessRow } from "../business/db";
import { filterByBranch } from "../catalogue/db";
import type { Employee } from "../staff/db";
import { getSessionUser, isManagerSession, managerAsEmployee, verifyAccountPassword } from "../identity/session";
import { listPendingSales } from "../checkout/pendingSales";
import { ActionButton, ErrorBox, Modal, ScreenFrame, Spinner } from "../platform/ui";
import { SalesCounterScreen } from "../counter/SalesCounterScreen";
import type { ShiftRecord } from "../shift";
import { openShiftRecord } from "../counter/shift";
import { PIN_LENGTH, employeeOfPin, isEditableTarget, pinDigitOfKey } from "./pin";
import { clearForReload, loadBusinessDetails, loadSalesData, reloadFromCloud } from "./tillData";
import { useLogout } from "./useLogout";
import { useOnlineRound } from "./useOnlineRound";

type Mode = "pin" | "password";

async function readOpenShift(): Promise<ShiftRecord | null> {
  try {
    return (await openShiftRecord()) ?? null;
  } catch {
    return null;
  }
}

export function EmployeeLoginScreen({ displayName }: { displayName?: string }) {
  const { t } = useTranslation();
  const dispatch = useAppDispatch();
  const online = useOnlineRound();
  const catalogue = useAppSelector((s) => s.productsList.products);
  const employees = useAppSelector((s) => s.employeesList.employees);

  const generation = useRef(0);
  const [loading, setLoading] = useState(true);
  const [message, setMessage] = useState("");
  const [business, setBusiness] = useState<BusinessRow | null>(null);
  const [branches, setBranches] = useState<Branch[]>([]);
  const [selected, setSelected] = useState<Branch | undefined>(() => readSelectedBranch());
  const [choiceRequired, setChoiceRequired] = useState(false);
  const [chooserOpen, setChooserOpen] = useState(false);
  const [isManager, setIsManager] = useState(false);
  const [mode, setMode] = useState<Mode>("pin");
  const [digits, setDigits] = useState("");
  const [showDigits, setShowDigits] = useState(false);
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [checking, setChecking] = useState(false);
  const [employee, setEmployee] = useState<Employee | null>(null);
  // Filtered once per catalogue and branch, not on every render: the counter
  // keeps the same list while the login screen around it renders again.
  const loggedIn = employee !== null;
  const branchID = employee?.branchID;
  const counterCatalogue = useMemo(
    () => (loggedIn ? (filterByBranch(catalogue, branchID)) : []),
    [catalogue, loggedIn, branchID],
  );
  const [shift, setShift] = useState<ShiftRecord | null>(null);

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
      const answer = await loadSalesData(dispatch, still);
      if (answer === "FailedToLoadData") setMessage(t("FailedToLoadData", "The staff and products could not be loaded."));
    } catch (e) {
      void logError("Failed to load sales data", { error: e instanceof Error ? e.message : String(e) });
    } finally {
      if (still()) setLoading(false);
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
    setDigits("");
    setPassword("");
    setShowPassword(false);
    setMode("pin");
    setEmployee(null);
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

  const checkPin = useCallback(
    async (typed: string) => {
      if (employees.length === 0) {
        setMessage(t("PinLoginNoEmployees"));
        return;
      }
      const match = employeeOfPin(employees, typed);
      if (!match) {
        setMessage(t("WrongPassword"));
        return;
      }
      setDigits("");
      setShift(await readOpenShift());
      setEmployee(match);
    },
    [employees, t],
  );

  const addDigit = useCallback(
    (d: string) => {
      setDigits((prev) => {
        if (prev.length >= PIN_LENGTH) return prev;
        const next = prev + d;
        if (next.length === PIN_LENGTH) void checkPin(next);
        return next;
      });
    },
    [checkPin],
  );

  const digitsRef = useRef(digits);
  useEffect(() => {
    digitsRef.current = digits;
  });

  useEffect(() => {
    if (employee || mode !== "pin") return;
    const onKey = (event: KeyboardEvent) => {
      if (isEditableTarget(event.target)) return;
      const d = pinDigitOfKey(event);
      if (d !== undefined) {
        event.preventDefault();
        addDigit(d);
      } else if (event.key === "Backspace") {
        event.preventDefault();
        setDigits((prev) => prev.slice(0, -1));
      } else if (event.key === "Enter" && digitsRef.current.length === PIN_LENGTH) {
        void checkPin(digitsRef.current);
      }
    };
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [employee, mode, addDigit, checkPin]);

  const passwordLogin = useCallback(async () => {
    if (!password.trim() || checking) return;
    setChecking(true);
    try {
      if (!(await verifyAccountPassword(password))) {
        setMessage(t("WrongPassword"));
        return;
      }
      const session = await getSessionUser();
      if ("error" in session) {
        setMessage(t("WentWrong"));
        return;
      }
      setPassword("");
      const openShift = await readOpenShift();
      const manager = managerAsEmployee(session.attributes.sub ?? session.user.userId, session.attributes);
      if (selected) manager.branchID = selected.branchID;
      setShift(openShift);
      setEmployee(manager);
    } finally {
      setChecking(false);
    }
  }, [password, checking, selected, t]);

  const logoutEmployee = useCallback(() => {
    setDigits("");
    setPassword("");
    setMode("pin");
    setEmployee(null);
  }, []);

  const forgetShift = useCallback(() => {
    generation.current += 1;
    setShift(null);
  }, []);

  const { start: startLogout, element: logoutElement } = useLogout(forgetShift);

  if (employee) {
    const key = `${employee.employeeID}:${shift?.id ?? "closed"}`;
    return (
      <>
        <SalesCounterScreen
          key={key}
          catalogue={counterCatalogue}
          business={business}
          employee={employee}
          shift={shift}
          displayName={displayName}
          onLogout={logoutEmployee}
          onLogoutAfterShiftClosed={() => {
            forgetShift();
            logoutEmployee();
          }}
          onShiftOpened={(s) => setShift(s)}
        />
        {logoutElement}
      </>
    );
  }

  const pad = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "", "0", "<"];
  return (
    <ScreenFrame>
      <div data-screen="till-login" className="relative mx-auto flex w-full max-w-md flex-col gap-4 p-4">
        <div className="flex items-center justify-between">
          <div className="flex items-center gap-2">
            <button
              type="button"
              aria-label={t("Reload", "Reload")}
              data-action="reload"
              disabled={loading}
              onClick={() => void reload()}
              className="rounded p-2 text-gray-700 hover:bg-gray-100 disabled:opacity-50 dark:text-white"
            >
              <RefreshCw size={20} className={loading ? "animate-spin" : ""} aria-hidden />
            </button>
            {branches.length > 1 ? (
              <button
                type="button"
                data-action="branch"
                disabled={loading}
                onClick={() => setChooserOpen(true)}
                className="flex items-center gap-1 rounded px-2 py-1 text-sm text-gray-700 hover:bg-gray-100 disabled:opacity-50 dark:text-white"
              >
                <GitBranch size={16} aria-hidden />
                {selected ? branchLabel(selected, t) : t("BranchChoose")}
              </button>
            ) : null}
          </div>
          <button
            type="button"
            data-action="logout"
            onClick={() => void startLogout()}
            className="flex items-center gap-1 rounded px-2 py-1 text-sm text-gray-700 hover:bg-gray-100 dark:text-white"
          >
            <LogOut size={16} aria-hidden />
            {t("Logout")}
          </button>
        </div>
        {displayName ? <p data-testid="display-name" className="text-center text-gray-600 dark:text-gray-300">{displayName}</p> : null}
        {isManager ? (
          <div className="flex gap-2" role="tablist">
            <button
              type="button"
              role="tab"
              aria-selected={mode === "pin"}
              onClick={() => {
                setMode("pin");
                setMessage("");
              }}
              className={`flex-1 rounded px-3 py-2 text-sm ${mode === "pin" ? "bg-cyan-600 text-white" : "bg-gray-100 text-gray-700"}`}
            >
              {t("EmployeePinLogin")}
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={mode === "password"}
              onClick={() => {
                setMode("password");
                setDigits("");
                setMessage("");
                setShowPassword(false);
              }}
              className={`flex-1 rounded px-3 py-2 text-sm ${mode === "password" ? "bg-cyan-600 text-white" : "bg-gray-100 text-gray-700"}`}
            >
              {t("ManagerPasswordLogin")}
            </button>
          </div>
        ) : null}
        {/* Loading shows as a line of its own: nothing covers the pad. */}
        {loading ? (
          <p role="status" aria-busy="true" className="flex items-center justify-center gap-2 text-sm font-semibold text-gray-700 dark:text-gray-200">
            <Spinner mode="dark" />
            {t("LoadingData")}
          </p>
        ) : mode === "pin" ? (
          <p data-testid="pin-prompt" className="text-center text-sm text-gray-700 dark:text-gray-200">
            {t("PinPrompt")}
          </p>
        ) : null}
        {mode === "pin" ? (
          <div className="flex flex-col items-center gap-4">
            <div className="flex items-center gap-3">
              <div data-testid="pin-digits" className="font-mono text-3xl tracking-[0.5em] text-gray-900 dark:text-white">
                {Array.from({ length: PIN_LENGTH }, (_, i) => (i < digits.length ? (showDigits ? digits[i] : "*") : "_")).join("")}
              </div>
              <button
                type="button"
                aria-label={showDigits ? t("HidePassword") : t("ShowPassword")}
                onClick={() => setShowDigits((s) => !s)}
                className="rounded p-1 text-gray-500"
              >
                {showDigits ? <EyeOff size={20} aria-hidden /> : <Eye size={20} aria-hidden />}
              </button>
            </div>
            <div className="grid w-64 grid-cols-3 gap-2">
              {pad.map((key, i) =>
                key === "" ? (
                  <span key={i} />
                ) : (
                  <button
                    key={i}
                    type="button"
                    data-pad={key}
                    onClick={() => (key === "<" ? setDigits((p) => p.slice(0, -1)) : addDigit(key))}
                    className="rounded-lg bg-gray-100 py-4 text-xl font-semibold text-gray-900 hover:bg-gray-200"
                  >
                    {key}
                  </button>
                ),
              )}
            </div>
            <ActionButton
              title={t("Enter")}
              onClick={() => digits.length === PIN_LENGTH && void checkPin(digits)}
              className="w-64"
            />
          </div>
        ) : (
          <form
            className="flex flex-col gap-3"
            onSubmit={(e) => {
              e.preventDefault();
              void passwordLogin();
            }}
          >
            <label htmlFor="account-password" className="text-sm font-medium text-gray-700 dark:text-gray-200">
              {t("AccountPassword")}
            </label>
            <div className="relative">
              <input
                id="account-password"
                type={showPassword ? "text" : "password"}
                value={password}
                autoComplete="current-password"
                autoFocus
                onChange={(e) => setPassword(e.target.value)}
                className="w-full rounded-lg border border-gray-300 px-3 py-3 pr-11"
              />
              <button
                type="button"
                tabIndex={-1}
                aria-label={showPassword ? t("HidePassword") : t("ShowPassword")}
                onClick={() => setShowPassword((s) => !s)}
                className="absolute right-2 top-1/2 -translate-y-1/2 p-1 text-gray-500"
              >
                {showPassword ? <EyeOff size={20} aria-hidden /> : <Eye size={20} aria-hidden />}
              </button>
            </div>
            <ActionButton type="submit" title={t("Login")} loading={checking} />
          </form>
        )}
        {!online ? <p className="text-center text-sm text-gray-500">{t("Offline")}</p> : null}
      </div>
      <Modal open={message !== ""} onClose={() => setMessage("")}>
        <div className="flex flex-col gap-3 p-5" data-dialog="message">
          <ErrorBox message={message} />
          <ActionButton title={t("Close")} onClick={() => setMessage("")} />
        </div>
      </Modal>
      <BranchChooserDialog
        open={chooserOpen}
        branches={branches}
        selectedId={selected?.branchID}
        mayClose={!choiceRequired}
        offline={!online}
        passwordRequired={!choiceRequired && !!selected}
        onChoose={chooseBranch}
        onClose={() => !choiceRequired && setChooserOpen(false)}
      />
      {logoutElement}
    </ScreenFrame>
  );
}
