import { useTranslation } from "react-i18next";
import { currentLanguageCode, storeLanguage, supportedLanguages } from "./index";

/** Drop-down of the seven languages; a choice applies at once and is remembered. */
export function LanguageSelect({ className = "" }: { className?: string }) {
  const { t, i18n } = useTranslation();
  const value = currentLanguageCode(i18n);
  return (
    <select
      aria-label={t("Language")}
      value={value}
      onChange={(event) => {
        const code = event.target.value;
        void i18n.changeLanguage(code);
        storeLanguage(code);
      }}
      className={`rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm dark:border-gray-600 dark:bg-gray-800 dark:text-white ${className}`}
    >
      {supportedLanguages.map((language) => (
        <option key={language.code} value={language.code}>
          {t(language.labelKey)}
        </option>
      ))}
    </select>
  );
}
