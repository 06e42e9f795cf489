// A number field of the counter that takes only what its rule allows: a
// refused keystroke keeps the field as it was and says why under it.
import { useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import { typedNumber, type NumberRule, type Refusal } from "../../sales/cartInput";

export function BoundedInput({
  value,
  onChange,
  rule,
  problem,
  onBlur,
  ref,
  className,
  ...attrs
}: {
  value: string;
  /** Called with each text the rule takes (a comma already turned into a point). */
  onChange: (text: string) => void;
  rule: NumberRule;
  /** A reason the parent does not take the text shown (for instance a quantity of 0 while it is retyped). */
  problem?: Refusal;
  onBlur?: () => void;
  ref?: Ref<HTMLInputElement>;
  className?: string;
  "aria-label"?: string;
  "data-field"?: string;
}) {
  const { t } = useTranslation();
  const [refused, setRefused] = useState<Refusal | undefined>();
  const shown = refused ?? problem;
  return (
    <span className="inline-flex flex-col items-end">
      <input
        {...attrs}
        ref={ref}
        type="text"
        inputMode="decimal"
        autoComplete="off"
        value={value}
        aria-invalid={shown ? true : undefined}
        onChange={(e) => {
          const typed = typedNumber(e.target.value, rule);
          if ("refused" in typed) {
            setRefused(typed.refused);
            return;
          }
          setRefused(undefined);
          onChange(typed.text);
        }}
        onBlur={() => {
          setRefused(undefined);
          onBlur?.();
        }}
        className={className}
      />
      {shown ? (
        <span role="status" className="max-w-48 text-right text-xs font-normal text-red-700">
          {t(shown.key, shown.options)}
        </span>
      ) : null}
    </span>
  );
}
