// Where the till login (PIN pad, staff and catalogue loading) goes once it
// exists; until then the signed-in account sees its name here.
import { useTranslation } from "react-i18next";
import { Card, ScreenFrame } from "../ui";

export function TillLoginPlaceholder({ displayName, worker = false }: { displayName?: string; worker?: boolean }) {
  const { t } = useTranslation();
  return (
    <ScreenFrame>
      <Card>
        <div data-screen={worker ? "worker-dashboard" : "till-login"} className="flex flex-col items-center gap-2">
          <h1 className="text-2xl font-semibold text-gray-800 dark:text-white">{t("EmployeePinLogin")}</h1>
          {displayName ? <p data-testid="display-name">{displayName}</p> : null}
        </div>
      </Card>
    </ScreenFrame>
  );
}
