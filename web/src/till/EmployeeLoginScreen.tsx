// The till's login: a cashier's PIN or a manager's password, the till's
// branch, and the account's logout. With an employee logged in it shows the
// counter instead.
import { GitBranch, LogOut, RefreshCw } from "lucide-react";
import { useCallback, useMemo, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useAppSelector } from "../platform/store";
import { BranchChooserDialog, branchLabel } from "../branches/BranchChooserDialog";
import { filterByBranch } from "../catalogue/db";
import type { Employee } from "../staff/db";
import { getSessionUser, managerAsEmployee, verifyAccountPassword } from "../identity/session";
import { ActionButton, ErrorBox, Modal, ScreenFrame, Spinner } from "../platform/ui";
import { SalesCounterScreen } from "../counter/SalesCounterScreen";
import type { ShiftRecord } from "../shift";
import { openShiftRecord } from "../counter/shift";
import { employeeOfPin } from "./pin";
import { PasswordForm, usePasswordEntry } from "./PasswordForm";
import { PinForm, usePinEntry } from "./PinForm";
import { useTillData } from "./useTillData";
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
  const online = useOnlineRound();
  const catalogue = useAppSelector((s) => s.productsList.products);
  const employees = useAppSelector((s) => s.employeesList.employees);

  const [mode, setMode] = useState<Mode>("pin");
  const [employee, setEmployee] = useState<Employee | null>(null);
  const pin = usePinEntry();
  const passwordEntry = usePasswordEntry();
  const { clear: clearPin } = pin;
  const { setPassword } = passwordEntry;
  const till = useTillData(() => {
    pin.clear();
    passwordEntry.clear();
    setMode("pin");
    setEmployee(null);
  });
  const { loading, catalogueLoading, message, setMessage, business, branches, selected, choiceRequired, chooserOpen, setChooserOpen, isManager, reload, chooseBranch } = till;
  // Filtered once per catalogue and branch, not on every render: the counter
  // keeps the same list while the login screen around it renders again.
  const loggedIn = employee !== null;
  const branchID = employee?.branchID;
  const counterCatalogue = useMemo(
    () => (loggedIn ? (filterByBranch(catalogue, branchID)) : []),
    [catalogue, loggedIn, branchID],
  );
  const [shift, setShift] = useState<ShiftRecord | null>(null);
  const modeArea = useRef<HTMLDivElement>(null);
  const [padHeight, setPadHeight] = useState(0);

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
      clearPin();
      setShift(await readOpenShift());
      setEmployee(match);
    },
    [employees, clearPin, setMessage, t],
  );

  const passwordLogin = useCallback(
    async (typed: string, clear: () => void) => {
      if (!(await verifyAccountPassword(typed))) {
        setMessage(t("WrongPassword"));
        return;
      }
      const session = await getSessionUser();
      if ("error" in session) {
        setMessage(t("WentWrong"));
        return;
      }
      clear();
      const openShift = await readOpenShift();
      const manager = managerAsEmployee(session.attributes.sub ?? session.user.userId, session.attributes);
      if (selected) manager.branchID = selected.branchID;
      setShift(openShift);
      setEmployee(manager);
    },
    [selected, setMessage, t],
  );

  const logoutEmployee = useCallback(() => {
    clearPin();
    setPassword("");
    setMode("pin");
    setEmployee(null);
  }, [clearPin, setPassword]);

  const closeMessage = useCallback(() => setMessage(""), [setMessage]);

  const { newGeneration } = till;
  const forgetShift = useCallback(() => {
    newGeneration();
    setShift(null);
  }, [newGeneration]);

  const { start: startLogout, element: logoutElement } = useLogout(forgetShift);

  if (employee) {
    const key = `${employee.employeeID}:${shift?.id ?? "closed"}`;
    return (
      <>
        <SalesCounterScreen
          key={key}
          catalogue={counterCatalogue}
          catalogueLoading={catalogueLoading}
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
              className="tap flex items-center justify-center rounded text-gray-700 hover:bg-gray-100 disabled:opacity-50 dark:text-white"
            >
              <RefreshCw size={20} className={loading ? "animate-spin" : ""} aria-hidden />
            </button>
            {branches.length > 1 ? (
              <button
                type="button"
                data-action="branch"
                disabled={loading}
                onClick={() => setChooserOpen(true)}
                className="tap flex items-center gap-1 rounded px-2 text-sm text-gray-700 hover:bg-gray-100 disabled:opacity-50 dark:text-white"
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
            className="tap flex items-center gap-1 rounded px-2 text-sm text-gray-700 hover:bg-gray-100 dark:text-white"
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
              className={`tap flex-1 rounded px-3 text-sm ${mode === "pin" ? "bg-cyan-600 text-white" : "bg-gray-100 text-gray-700"}`}
            >
              {t("EmployeePinLogin")}
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={mode === "password"}
              onClick={() => {
                // The password form keeps the PIN pad's room: what lies above stays put.
                if (mode === "pin") setPadHeight(modeArea.current?.offsetHeight ?? 0);
                setMode("password");
                pin.clear();
                setMessage("");
                passwordEntry.setShowPassword(false);
              }}
              className={`tap flex-1 rounded px-3 text-sm ${mode === "password" ? "bg-cyan-600 text-white" : "bg-gray-100 text-gray-700"}`}
            >
              {t("ManagerPasswordLogin")}
            </button>
          </div>
        ) : null}
        <div ref={modeArea} className="flex flex-col gap-4" style={mode === "password" ? { minHeight: padHeight } : undefined}>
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
          {mode === "pin" ? <PinForm pin={pin} onPin={checkPin} closeMessage={message ? closeMessage : undefined} /> : <PasswordForm entry={passwordEntry} onLogin={passwordLogin} />}
        </div>
        {/* Its line is kept while online, so going offline moves nothing. */}
        <p className="text-center text-sm text-gray-500">{online ? "\u00a0" : t("Offline")}</p>
      </div>
      <Modal open={message !== ""} onClose={closeMessage} onEnter={closeMessage}>
        <div className="flex flex-col gap-3 p-5" data-dialog="message">
          <ErrorBox message={message} />
          <ActionButton title={t("Close")} onClick={closeMessage} main />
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
