// Translations: seven flat tables in the one namespace "translation",
// English as the fallback, values inserted as they are (React renders every
// text as text, never as HTML).
import i18next, { type i18n as I18n } from "i18next";
import { initReactI18next } from "react-i18next";
import en from "./locales/en.json";
import sq from "./locales/sq.json";
import de from "./locales/de.json";
import fi from "./locales/fi.json";
import fr from "./locales/fr.json";
import it from "./locales/it.json";
import es from "./locales/es.json";

// Each language is labelled by its translation key; every table gives the
// language's own name there ("Shqip", "Deutsch", ...).
export const supportedLanguages = [
  { code: "en", labelKey: "English" },
  { code: "sq", labelKey: "Albanian" },
  { code: "de", labelKey: "German" },
  { code: "fi", labelKey: "Finnish" },
  { code: "fr", labelKey: "French" },
  { code: "it", labelKey: "Italian" },
  { code: "es", labelKey: "Spanish" },
] as const;

export type LanguageCode = (typeof supportedLanguages)[number]["code"];

export const LANGUAGE_KEY = "marlune.language";

const tables: Record<LanguageCode, Record<string, string>> = { en, sq, de, fi, fr, it, es };

/** The code stored under marlune.language, or "en" when there is none. */
export function storedLanguage(): string {
  try {
    const code = localStorage.getItem(LANGUAGE_KEY)?.trim();
    return code ? code : "en";
  } catch {
    return "en";
  }
}

/** Stores the chosen code; a storage failure is ignored. */
export function storeLanguage(code: string): void {
  try {
    localStorage.setItem(LANGUAGE_KEY, code);
  } catch {
    // the language still changes for the running page
  }
}

/** A translation instance over the seven tables, starting in `lng`. */
export function createI18n(lng: string = storedLanguage()): I18n {
  const instance = i18next.createInstance();
  void instance.use(initReactI18next).init({
    // Copies: a text added to one instance must not change the tables.
    resources: Object.fromEntries(Object.entries(tables).map(([code, table]) => [code, { translation: { ...table } }])),
    lng,
    fallbackLng: "en",
    ns: ["translation"],
    defaultNS: "translation",
    // Keys are flat: a text with a dot or colon is looked up whole, and a
    // key no table holds shows as itself.
    keySeparator: false,
    nsSeparator: false,
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
  });
  return instance;
}

/** The language LanguageSelect shows: resolved, else current, else "en"; cut at "-"; one of the seven or "en". */
export function currentLanguageCode(instance: Pick<I18n, "resolvedLanguage" | "language">): LanguageCode {
  const raw = instance.resolvedLanguage || instance.language || "en";
  const code = raw.split("-")[0];
  return supportedLanguages.some((l) => l.code === code) ? (code as LanguageCode) : "en";
}

/** The page's translation instance, set up from the stored language when first imported. */
export const i18n = createI18n();
