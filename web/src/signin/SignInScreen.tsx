// The business account's sign-in against the user directory, with the
// new-password challenge and the expired-temporary-password warning.
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { Settings } from "lucide-react";
import { LanguageSelect } from "../platform/i18n/LanguageSelect";
import { isWorkerSession, navigateTo } from "../identity/session";
import { answerNewPassword, attemptSignIn } from "../identity/signIn";
import { PrinterSettingsDialog } from "../printing/PrinterSettingsDialog";
import { printTestReceipt } from "../printing/dispatch";
import { ActionButton, ConfirmDialog, ErrorBox, ScreenFrame, TextField } from "../platform/ui";
import logoUrl from "../assets/logo.svg";

const NEW_PASSWORD_STEP = "CONFIRM_SIGN_IN_WITH_NEW_PASSWORD_REQUIRED";

export function SignInScreen() {
  const { t } = useTranslation();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [newPassword, setNewPassword] = useState("");
  const [challenge, setChallenge] = useState(false);
  const [message, setMessage] = useState("");
  const [busy, setBusy] = useState(false);
  const [expiredDialog, setExpiredDialog] = useState(false);
  const [printerSettings, setPrinterSettings] = useState(false);

  const fail = (key: string) => {
    setMessage(key);
    setBusy(false);
  };

  const afterSignIn = async () => {
    const worker = await isWorkerSession();
    if ("error" in worker) {
      fail("FailedToAuth");
      return;
    }
    navigateTo(worker.isWorker ? "/EmployeeDashboard" : "/EmployeeLogin");
  };

  const signIn = async () => {
    if (!email.trim() && !password.trim()) return;
    if (!email.includes("@")) {
      setMessage("InvalidEmail");
      return;
    }
    if (!email.trim() || !password.trim()) {
      setMessage("FillAllFields");
      return;
    }
    setMessage("");
    setChallenge(false);
    setNewPassword("");
    setBusy(true);
    const outcome = await attemptSignIn(email, password);
    if ("code" in outcome) {
      if (outcome.code === "AlreadySignedIn") return afterSignIn();
      if (outcome.code === "TemporaryPasswordExpired") {
        setExpiredDialog(true);
        setBusy(false);
        return;
      }
      return fail(outcome.code);
    }
    if (outcome.signedIn) return afterSignIn();
    if (outcome.nextStep === NEW_PASSWORD_STEP) {
      setChallenge(true);
      return fail("CreateNewPassword");
    }
    if (outcome.nextStep === "DONE") return afterSignIn();
    return fail("FailedToAuth");
  };

  const confirmNewPassword = async () => {
    if (!newPassword.trim()) {
      setMessage("FillAllFields");
      return;
    }
    setBusy(true);
    setMessage("");
    const outcome = await answerNewPassword(newPassword);
    if ("done" in outcome) return afterSignIn();
    return fail(outcome.code);
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (busy || expiredDialog) return;
    void (challenge ? confirmNewPassword() : signIn());
  };

  const typed = (set: (value: string) => void) => (value: string) => {
    set(value);
    setMessage("");
    setExpiredDialog(false);
  };

  return (
    <ScreenFrame>
      <div className="fixed right-4 top-4 flex items-center gap-2">
        <button
          type="button"
          onClick={() => setPrinterSettings(true)}
          className="tap flex items-center gap-1 rounded-lg border border-gray-300 bg-white px-3 text-sm dark:border-gray-600 dark:bg-gray-800 dark:text-white"
        >
          <Settings size={18} aria-hidden />
          {t("PrinterSettings")}
        </button>
        <LanguageSelect />
      </div>
      <div className="flex flex-col items-center gap-6" data-screen="sign-in">
        <img src={logoUrl} alt="Marlune" width={120} height={120} className="h-30 w-30" />
        <form onSubmit={submit} className="flex w-[26rem] max-w-full flex-col gap-3" noValidate>
          <h1 className="text-center text-xl font-semibold text-gray-800 dark:text-white">{t("LoginToAccount")}</h1>
          <TextField
            type="email"
            placeholder={t("Email")}
            value={email}
            onChange={typed(setEmail)}
            disabled={busy}
            autoComplete="email"
            autoFocus
          />
          <TextField
            type="password"
            placeholder={t("Password")}
            value={password}
            onChange={typed(setPassword)}
            disabled={busy || challenge}
            passwordToggle
            showLabel={t("ShowPassword")}
            hideLabel={t("HidePassword")}
            autoComplete="current-password"
          />
          {challenge ? (
            <TextField
              type="password"
              placeholder={t("NewPassword")}
              value={newPassword}
              onChange={typed(setNewPassword)}
              disabled={busy}
              passwordToggle
              showLabel={t("ShowPassword")}
              hideLabel={t("HidePassword")}
              autoComplete="new-password"
              autoFocus
            />
          ) : null}
          {message ? <ErrorBox message={t(message)} /> : null}
          <ActionButton type="submit" title={t(challenge ? "Save" : "Login")} loading={busy} />
        </form>
      </div>
      <ConfirmDialog
        open={expiredDialog}
        success
        title={t("Warning")}
        message={t("PasswordResetNotAllowedCurrentState")}
        labels={{ confirm: t("OK"), cancel: t("Cancel") }}
        onCancel={() => setExpiredDialog(false)}
      />
      <PrinterSettingsDialog
        open={printerSettings}
        onClose={() => setPrinterSettings(false)}
        onTestPrint={async () =>
          (await printTestReceipt({ total: t("Total"), paid: t("Paid"), change: t("Change") })).printed
        }
      />
    </ScreenFrame>
  );
}
