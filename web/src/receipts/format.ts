// Number and time texts of the receipt screens.
import { CodedError } from "../fiscal/errors";
import { centsText } from "../platform/money";

/** Cents with two decimals. */
export const money = centsText;

/** Units from thousandths: at most three decimals, no trailing zeros. */
export const units = (milli: number) => String(Number((milli / 1000).toFixed(3)));

/** day/month/year - hour:minutes, only the minutes padded. */
export function dateTimeText(iso: string): string {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return iso;
  return `${d.getDate()}/${d.getMonth() + 1}/${d.getFullYear()} - ${d.getHours()}:${String(d.getMinutes()).padStart(2, "0")}`;
}

/** The general failure text: WentWrong, a blank and the code (or text) in parentheses. */
export function failureText(t: (key: string) => string, error: unknown, whole = false): string {
  const detail = error instanceof CodedError ? (whole ? error.message : error.code) : error instanceof Error ? error.message : String(error);
  return `${t("WentWrong")} (${detail})`;
}
