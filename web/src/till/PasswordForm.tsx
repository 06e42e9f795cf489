// The manager's password form. The typed password lives in
// usePasswordEntry, held by the screen, so it can clear it on a reload or a
// logout.
import { Eye, EyeOff } from "lucide-react";
import { useCallback, useState } from "react";
import { useTranslation } from "react-i18next";
import { ActionButton } from "../platform/ui";

export function usePasswordEntry() {
  const [password, setPassword] = useState("");
  const [showPassword, setShowPassword] = useState(false);
  const [checking, setChecking] = useState(false);
  const clear = useCallback(() => {
    setPassword("");
    setShowPassword(false);
  }, []);
  return { password, setPassword, showPassword, setShowPassword, checking, setChecking, clear };
}

export type PasswordEntry = ReturnType<typeof usePasswordEntry>;

/** onLogin gets the typed password and a way to clear it once it is accepted. */
export function PasswordForm({ entry, onLogin }: { entry: PasswordEntry; onLogin: (typed: string, clear: () => void) => Promise<void> }) {
  const { t } = useTranslation();
  const { password, setPassword, showPassword, setShowPassword, checking, setChecking } = entry;
  const submit = async () => {
    if (!password.trim() || checking) return;
    setChecking(true);
    try {
      await onLogin(password, () => setPassword(""));
    } finally {
      setChecking(false);
    }
  };
  return (
    <form
      className="flex flex-col gap-3"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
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
          className="tap absolute right-0 top-1/2 flex -translate-y-1/2 items-center justify-center text-gray-500"
        >
          {showPassword ? <EyeOff size={20} aria-hidden /> : <Eye size={20} aria-hidden />}
        </button>
      </div>
      <ActionButton type="submit" title={t("Login")} loading={checking} />
    </form>
  );
}
