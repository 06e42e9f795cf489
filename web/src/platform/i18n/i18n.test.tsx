import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { createI18n, currentLanguageCode, LANGUAGE_KEY, storedLanguage } from "./index";
import { LanguageSelect } from "./LanguageSelect";
import de from "./locales/de.json";

describe("looking a text up", () => {
  const german = createI18n("de");
  const missingInGerman = Object.keys(createI18n("en").getResourceBundle("en", "translation")).find((k) => !(k in de));
  it.each<[string, string, Record<string, unknown> | undefined, string]>([
    ["a German key", "Language", undefined, (de as Record<string, string>).Language],
    ["a key no table holds", "HasLocalSales", undefined, "HasLocalSales"],
    ["a text with a dot and a colon", "Failed: try again.", undefined, "Failed: try again."],
  ])("%s", (_name, key, values, text) => expect(german.t(key, values)).toBe(text));

  it("falls back to English for a key the language lacks", () => {
    if (!missingInGerman) return; // every key is translated
    const english = createI18n("en");
    expect(german.t(missingInGerman)).toBe(english.t(missingInGerman));
  });

  it.each(["en", "sq", "de", "fi", "fr", "it", "es"])("counts copies and a held cart's lines through the %s table's plural forms", (code) => {
    const lang = createI18n(code);
    const table = lang.getResourceBundle(code, "translation") as Record<string, string>;
    expect(lang.t("DuplicatesCount", { n: 1, count: 1 })).toBe(table.DuplicatesCount_one.replace("{{n}}", "1"));
    expect(lang.t("DuplicatesCount", { n: 3, count: 3 })).toBe(table.DuplicatesCount_other.replace("{{n}}", "3"));
    expect([lang.t("Items", { count: 1 }), lang.t("Items", { count: 3 })]).toEqual([table.Items_one, table.Items_other]);
  });

  it("words a held cart's lines in English as one Item, else Items", () => {
    const english = createI18n("en");
    expect([0, 1, 2].map((count) => english.t("Items", { count }))).toEqual(["Items", "Item", "Items"]);
  });

  it("inserts placeholder values as they are", () => {
    const english = createI18n("en");
    english.addResource("en", "translation", "Probe", "{{amount}} & <{{branch}}>");
    expect(english.t("Probe", { amount: "5 €", branch: "<Main>" })).toBe("5 € & <<Main>>");
  });
});

describe("language code", () => {
  it.each<[string | undefined, string | undefined, string]>([
    ["de", "de", "de"],
    [undefined, "fr-CH", "fr"],
    [undefined, "pt-BR", "en"],
    ["sq-AL", "xx", "sq"],
    [undefined, undefined, "en"],
    ["", "", "en"],
  ])("resolved %s, current %s → %s", (resolvedLanguage, language, code) =>
    expect(currentLanguageCode({ resolvedLanguage, language: language as string })).toBe(code),
  );

  it.each<[string | null, string]>([
    [null, "en"],
    ["  ", "en"],
    ["fi", "fi"],
    ["xx", "xx"],
  ])("stored %j starts in %s", (stored, code) => {
    if (stored !== null) localStorage.setItem(LANGUAGE_KEY, stored);
    expect(storedLanguage()).toBe(code);
  });
});

describe("an unknown stored language", () => {
  // Texts that differ from their keys: a missing fallback would show the keys.
  it.each(["pt", "pt-BR"])("%j shows the English texts, never raw keys", (code) => {
    localStorage.setItem(LANGUAGE_KEY, code);
    const i18n = createI18n();
    expect([i18n.t("WentWrong"), i18n.t("ShiftReport")]).toEqual(["Something went wrong. Please try again.", "Shift Report"]);
  });
});

describe("LanguageSelect", () => {
  it("shows English for an unknown stored language, switches at once and stores the choice", async () => {
    localStorage.setItem(LANGUAGE_KEY, "xx");
    const i18n = createI18n();
    expect(i18n.t("Language")).toBe("Language");
    render(
      <I18nextProvider i18n={i18n}>
        <LanguageSelect />
      </I18nextProvider>,
    );
    const list = screen.getByRole("button", { name: "Language" });
    expect(list).toHaveAttribute("data-value", "en");
    await userEvent.click(list);
    await userEvent.click(await screen.findByRole("option", { name: "Deutsch" }));
    expect(localStorage.getItem(LANGUAGE_KEY)).toBe("de");
    expect(i18n.language).toBe("de");
    expect(screen.getByRole("button", { name: (de as Record<string, string>).Language })).toHaveAttribute("data-value", "de");
  });
});

describe("LanguageSelect labels", () => {
  it("takes each option's label from the language's translation key", async () => {
    const i18n = createI18n("en");
    i18n.addResource("en", "translation", "Albanian", "Albanian (Shqip)");
    render(
      <I18nextProvider i18n={i18n}>
        <LanguageSelect />
      </I18nextProvider>,
    );
    await userEvent.click(screen.getByRole("button", { name: "Language" }));
    expect((await screen.findAllByRole("option")).map((o) => [o.getAttribute("data-value"), o.textContent])).toEqual([
      ["en", "English"],
      ["sq", "Albanian (Shqip)"],
      ["de", "Deutsch"],
      ["fi", "Suomi"],
      ["fr", "Français"],
      ["it", "Italiano"],
      ["es", "Español"],
    ]);
  });
});
