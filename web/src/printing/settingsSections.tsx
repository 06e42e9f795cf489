// The printer settings dialog's form sections: each edits its part of the
// form through the dialog's one setter.
import { Eye, EyeOff } from "lucide-react";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { receiptLineWidths } from "./escpos";
import { vatRateLabel } from "./fiscalInfo";
import type { VatRateOption } from "./platform";
import type { PrinterForm } from "./printerForm";
import { CODE_PAGES, Field, Section, inputClass } from "./settingsFields";

export type SetField = <K extends keyof PrinterForm>(key: K, value: PrinterForm[K]) => void;

export function FiscalParametersSection({ form, set }: { form: PrinterForm; set: SetField }) {
  const { t } = useTranslation();
  const [showPassword, setShowPassword] = useState(false);
  return (
    <Section title={t("FiscalParameters")}>
      <div className="grid grid-cols-2 gap-3">
        <Field label={t("Operator")}>
          <input className={inputClass} type="number" value={form.operator} onChange={(e) => set("operator", e.target.value)} />
        </Field>
        <Field label={t("Till")}>
          <input className={inputClass} type="number" value={form.till} onChange={(e) => set("till", e.target.value)} />
        </Field>
        <Field label={t("TaxCode")}>
          <input className={inputClass} value={form.taxCode} onChange={(e) => set("taxCode", e.target.value)} />
        </Field>
        <Field label={t("Department")}>
          <input className={inputClass} type="number" value={form.department} onChange={(e) => set("department", e.target.value)} />
        </Field>
      </div>
      <Field label={t("Password")}>
        <span className="relative flex">
          <input
            className={inputClass}
            type={showPassword ? "text" : "password"}
            autoComplete="off"
            value={form.password}
            onChange={(e) => set("password", e.target.value)}
          />
          <button
            type="button"
            tabIndex={-1}
            className="tap absolute inset-y-0 right-0 flex items-center justify-center text-gray-500"
            aria-label={showPassword ? t("HidePassword") : t("ShowPassword")}
            onClick={() => setShowPassword((s) => !s)}
          >
            {showPassword ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
          </button>
        </span>
      </Field>
    </Section>
  );
}

export function ReceiptLayoutSection({ form, set }: { form: PrinterForm; set: SetField }) {
  const { t } = useTranslation();
  return (
    <Section title={t("ReceiptLayout")}>
      <p className="text-xs text-gray-500">{t("ReceiptLayoutHint")}</p>
      <Field label={t("CodePage")}>
        <select className={inputClass} value={form.codePage} onChange={(e) => set("codePage", e.target.value)}>
          {CODE_PAGES.map(([value, text]) => (
            <option key={value} value={value}>
              {text}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t("LineWidth")}>
        <select className={inputClass} value={String(form.lineWidth)} onChange={(e) => set("lineWidth", Number(e.target.value))}>
          {receiptLineWidths.map((n) => (
            <option key={n} value={String(n)}>
              {t("LineWidthOption", { n })}
            </option>
          ))}
        </select>
      </Field>
    </Section>
  );
}

export function VatGroupsSection({ form, set, rates }: { form: PrinterForm; set: SetField; rates: VatRateOption[] }) {
  const { t } = useTranslation();
  return (
    <Section title={t("PrinterVatGroups")}>
      <p className="text-xs text-gray-500">{t("PrinterVatGroupsHint")}</p>
      {rates.length === 0 ? (
        <p className="rounded-lg bg-amber-50 p-2 text-sm text-amber-800">{t("VatNotConfigured")}</p>
      ) : (
        rates.map((r) => (
          <Field key={r.bp} label={vatRateLabel(r.bp, r.label)}>
            <input
              className={inputClass}
              placeholder={t("TaxCode")}
              value={form.vatGroups[String(r.bp)] ?? ""}
              onChange={(e) => set("vatGroups", { ...form.vatGroups, [String(r.bp)]: e.target.value })}
            />
          </Field>
        ))
      )}
      <div className="grid grid-cols-2 gap-3">
        <Field label={t("PrinterCardPayment")}>
          <input className={inputClass} value={form.cardPayment} onChange={(e) => set("cardPayment", e.target.value)} />
        </Field>
        <Field label={t("PrinterCreditPayment")}>
          <input className={inputClass} value={form.creditPayment} onChange={(e) => set("creditPayment", e.target.value)} />
        </Field>
      </div>
    </Section>
  );
}
