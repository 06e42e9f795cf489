// Shown to an account whose e-mail address is not verified. The code is
// collected but sent nowhere: the till has no call that confirms an address,
// so Logout is the way back to the sign-in of another account.
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { navigateTo, signOutAccount } from "../identity/session";
import { ActionButton, Card, NumberField, ScreenFrame } from "../platform/ui";
import { wipeLocalData } from "../till/wipe";

export function VerifyAccountScreen({ email }: { email?: string }) {
  const { t } = useTranslation();
  const [code, setCode] = useState("");
  const [leaving, setLeaving] = useState(false);
  const submit = (event: FormEvent) => event.preventDefault();

  // As the till login's Logout: sign out, wipe, the sign-in page. A failed
  // sign-out leaves the screen as it was.
  const logout = async () => {
    setLeaving(true);
    try {
      await signOutAccount();
    } catch (e) {
      console.error("Sign-out failed", e);
      setLeaving(false);
      return;
    }
    await wipeLocalData().catch((e: unknown) => console.error(e));
    navigateTo("/Login");
  };

  return (
    <ScreenFrame>
      <Card className="w-full max-w-md">
        <form onSubmit={submit} className="flex flex-col gap-3" data-screen="verify-account">
          <h1 className="text-center text-xl font-semibold text-gray-800 dark:text-white">{t("Verify")}</h1>
          <p className="text-center text-sm text-gray-600 dark:text-gray-300">{t("VerifyAccountPrompt")}</p>
          {email ? <p className="text-center font-semibold text-gray-800 dark:text-white">{email}</p> : null}
          <NumberField placeholder={t("Code")} value={code} onChange={setCode} required autoFocus />
          <ActionButton type="submit" title={t("Verify")} />
          <ActionButton
            title={t("Logout")}
            loading={leaving}
            onClick={() => void logout()}
            background="bg-gray-200 hover:bg-gray-300 !text-gray-900 dark:bg-gray-600 dark:!text-white"
          />
        </form>
      </Card>
    </ScreenFrame>
  );
}
