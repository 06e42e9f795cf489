import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Wifi, WifiOff } from "lucide-react";
import { useOnlineStatus } from "../app/useOnlineStatus";
import { LanguageSelect } from "../i18n/LanguageSelect";
import { invoke } from "../native";
import { Card, ScreenFrame } from "../ui";

/** Shown until the sign-in screen exists: the product's name, the link state and the native side's answer. */
export function StartPage() {
  const { t } = useTranslation();
  const online = useOnlineStatus();
  const [native, setNative] = useState("…");

  useEffect(() => {
    let live = true;
    invoke("fiscal_status", { adminId: "start-page" }).then(
      (status) => live && setNative(JSON.stringify(status)),
      (error: unknown) => live && setNative(String(error)),
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <ScreenFrame>
      <Card className="flex w-full max-w-md flex-col items-center gap-4">
        <h1 className="text-4xl font-extralight tracking-wide text-cyan-700 dark:text-cyan-400">Marlune</h1>
        <p className="flex items-center gap-2 text-sm text-gray-600 dark:text-gray-300" data-testid="online">
          {online ? <Wifi size={18} aria-hidden /> : <WifiOff size={18} aria-hidden />}
          {t(online ? "Online" : "Offline")}
        </p>
        <LanguageSelect />
        <p className="break-all text-center text-xs text-gray-400" data-testid="native-status">
          {native}
        </p>
      </Card>
    </ScreenFrame>
  );
}
