import { Listbox, ListboxButton, ListboxOption, ListboxOptions } from "@headlessui/react";
import { ChevronDown } from "lucide-react";
import { useTranslation } from "react-i18next";
import { currentLanguageCode, storeLanguage, supportedLanguages, type LanguageCode } from "./index";

/**
 * List of the seven languages; a choice applies at once and is remembered.
 * Our own list rather than a native drop-down, whose pop-up rows (23 px)
 * cannot be made large enough to touch.
 */
export function LanguageSelect({ className = "" }: { className?: string }) {
  const { t, i18n } = useTranslation();
  const value = currentLanguageCode(i18n);
  const label = (code: LanguageCode) => t(supportedLanguages.find((l) => l.code === code)?.labelKey ?? "English");
  return (
    <Listbox
      as="div"
      className="relative"
      value={value}
      onChange={(code: LanguageCode) => {
        void i18n.changeLanguage(code);
        storeLanguage(code);
      }}
    >
      <ListboxButton
        aria-label={t("Language")}
        data-value={value}
        className={`tap flex items-center justify-between gap-2 rounded-lg border border-gray-300 bg-white px-3 text-sm dark:border-gray-600 dark:bg-gray-800 dark:text-white ${className}`}
      >
        {label(value)}
        <ChevronDown size={16} aria-hidden />
      </ListboxButton>
      <ListboxOptions className="absolute left-0 z-50 mt-1 min-w-40 rounded-lg border border-gray-200 bg-white py-1 shadow-lg focus:outline-none dark:border-gray-600 dark:bg-gray-800">
        {supportedLanguages.map((language) => (
          <ListboxOption
            key={language.code}
            value={language.code}
            data-value={language.code}
            className="tap flex cursor-pointer items-center px-3 text-sm data-[focus]:bg-cyan-50 data-[selected]:font-semibold dark:text-white dark:data-[focus]:bg-gray-700"
          >
            {t(language.labelKey)}
          </ListboxOption>
        ))}
      </ListboxOptions>
    </Listbox>
  );
}
