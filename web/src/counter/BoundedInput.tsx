// A number field of the counter that takes only what its rules allow. A text
// refused stays shown with the reason under it while the sale goes back to
// what the field held before this edit; leaving the field shows that again.
// Nothing typed is ever turned silently into another number: no sale is
// registered while a field shows a text it refused.
import { useRef, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { typedNumber, type NumberRule, type Refusal } from "../checkout/cartInput";

/** A field of the counter that shows a text it refused, if one does. */
export const refusedField = () => document.querySelector<HTMLInputElement>('[data-screen="counter"] input[aria-invalid="true"]');

export function BoundedInput({
  value,
  onChange,
  rule,
  check,
  allowEmpty = true,
  onBlur,
  ref,
  className,
  ...attrs
}: {
  value: string;
  /** Called with each text taken (a comma already turned into a point). */
  onChange: (text: string) => void;
  rule: NumberRule;
  /** A further reason to refuse a text the rule took (a quantity of 0, a fraction of a piece). */
  check?: (text: string) => Refusal | undefined;
  /** Whether an empty field is taken (as 0); otherwise it waits, silently, for a number. */
  allowEmpty?: boolean;
  onBlur?: () => void;
  ref?: Ref<HTMLInputElement>;
  className?: string;
  "aria-label"?: string;
  "data-field"?: string;
}) {
  const { t } = useTranslation();
  // The refused text while it is shown, and why.
  const [draft, setDraft] = useState<string | null>(null);
  const [refused, setRefused] = useState<Refusal | undefined>();
  // What the field held when the cashier came to it, or confirmed with
  // Enter: a refusal goes back to it, never to a number typed on the way
  // (15 on the way to 150 %).
  const atFocus = useRef<string | null>(null);
  return (
    <span className="relative inline-flex flex-col items-end">
      <input
        {...attrs}
        ref={ref}
        type="text"
        inputMode="decimal"
        autoComplete="off"
        value={draft ?? value}
        aria-invalid={refused ? true : undefined}
        onChange={(e) => {
          const raw = e.target.value;
          const typed = typedNumber(raw, rule);
          const reason = "refused" in typed ? typed.refused : typed.text === "" ? (allowEmpty ? undefined : null) : check?.(typed.text);
          if (reason === undefined && "text" in typed) {
            setDraft(null);
            setRefused(undefined);
            onChange(typed.text);
            return;
          }
          setDraft(raw);
          setRefused(reason ?? undefined);
          if (atFocus.current !== null && atFocus.current !== value) onChange(atFocus.current);
        }}
        onFocus={() => {
          atFocus.current = value;
        }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && draft === null) atFocus.current = value;
        }}
        onBlur={() => {
          atFocus.current = null;
          setDraft(null);
          setRefused(undefined);
          onBlur?.();
        }}
        className={className}
      />
      {refused ? (
        // Over what lies below, so no column or row moves under a cashier's finger; taps go through it.
        <span role="status" className="pointer-events-none absolute right-0 top-full z-10 mt-0.5 w-max max-w-48 rounded bg-white px-1 text-right text-xs font-normal text-red-700 shadow dark:bg-gray-800">
          {t(refused.key, refused.options)}
        </span>
      ) : null}
    </span>
  );
}
