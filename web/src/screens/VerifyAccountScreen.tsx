// Shown to an account whose e-mail address is not verified. The code is
// collected but sent nowhere: the till has no call that confirms an address.
import { useState, type FormEvent } from "react";
import { useTranslation } from "react-i18next";
import { ActionButton, Card, NumberField, ScreenFrame } from "../ui";

export function VerifyAccountScreen({ email }: { email?: string }) {
  const { t } = useTranslation();
  const [code, setCode] = useState("");
  const submit = (event: FormEvent) => event.preventDefault();
  return (
    <ScreenFrame>
      <Card className="w-full max-w-md">
        <form onSubmit={submit} className="flex flex-col gap-3" data-screen="verify-account">
          <h1 className="text-center text-xl font-semibold text-gray-800 dark:text-white">{t("Verify")}</h1>
          <p className="text-center text-sm text-gray-600 dark:text-gray-300">{t("VerifyAccountPrompt")}</p>
          {email ? <p className="text-center font-semibold text-gray-800 dark:text-white">{email}</p> : null}
          <NumberField placeholder={t("Code")} value={code} onChange={setCode} required />
          <ActionButton type="submit" title={t("Verify")} />
        </form>
      </Card>
    </ScreenFrame>
  );
}
