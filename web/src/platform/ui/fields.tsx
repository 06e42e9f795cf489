import { useId, useState, type HTMLInputAutoCompleteAttribute } from "react";
import { Eye, EyeOff } from "lucide-react";
import { Card } from "./layout";

interface FieldBase {
  value?: string;
  onChange?: (value: string) => void;
  placeholder: string;
  required?: boolean;
  disabled?: boolean;
}

const LABEL =
  "pointer-events-none absolute left-3 top-1 text-xs text-gray-500 transition-all peer-placeholder-shown:top-3.5 peer-placeholder-shown:text-base peer-focus:top-1 peer-focus:text-xs dark:text-gray-400";
const INPUT =
  "peer w-full rounded-lg bg-transparent px-3 pb-2 pt-5 text-gray-900 outline-none placeholder:text-transparent focus:ring-2 focus:ring-cyan-500 disabled:opacity-60 dark:text-white";

/**
 * Text input in a Card with a floating label (the placeholder, also its
 * accessible name). With type "password" and the toggle on, an eye button
 * (skipped by Tab) shows or hides the text.
 */
export function TextField({
  value = "",
  onChange,
  placeholder,
  type = "text",
  required,
  disabled,
  passwordToggle = false,
  showLabel = "Show password",
  hideLabel = "Hide password",
  autoComplete,
  autoFocus = false,
}: FieldBase & {
  /** The field a dialog opens on, so the cashier can type at once. */
  autoFocus?: boolean;
  type?: string;
  passwordToggle?: boolean;
  showLabel?: string;
  hideLabel?: string;
  autoComplete?: HTMLInputAutoCompleteAttribute;
}) {
  const id = useId();
  const [shown, setShown] = useState(false);
  const toggles = type === "password" && passwordToggle;
  return (
    <Card padding={0} className="relative">
      <input
        id={id}
        type={toggles && shown ? "text" : type}
        value={value}
        onChange={(e) => onChange?.(e.target.value)}
        placeholder={placeholder}
        aria-label={placeholder}
        required={required}
        disabled={disabled}
        autoComplete={autoComplete}
        autoFocus={autoFocus}
        className={`${INPUT} ${value.trim() ? "font-bold" : ""} ${toggles ? "pr-11" : ""}`}
      />
      <label htmlFor={id} className={LABEL}>
        {placeholder}
      </label>
      {toggles ? (
        <button
          type="button"
          tabIndex={-1}
          aria-label={shown ? hideLabel : showLabel}
          onClick={() => setShown((s) => !s)}
          className="tap absolute right-0 top-1/2 flex -translate-y-1/2 items-center justify-center rounded text-gray-500 hover:text-gray-800 dark:hover:text-white"
        >
          {shown ? <EyeOff size={20} aria-hidden /> : <Eye size={20} aria-hidden />}
        </button>
      ) : null}
    </Card>
  );
}

/** Number input with a floating label; bold once not blank. */
export function NumberField({ value = "", onChange, placeholder, required, disabled, autoFocus = false }: FieldBase & { autoFocus?: boolean }) {
  const id = useId();
  return (
    <Card padding={0} className="relative">
      <input
        id={id}
        type="number"
        inputMode="decimal"
        autoFocus={autoFocus}
        value={value}
        onChange={(e) => onChange?.(e.target.value)}
        placeholder={placeholder}
        aria-label={placeholder}
        required={required}
        disabled={disabled}
        className={`${INPUT} ${value.trim() ? "font-bold" : ""}`}
      />
      <label htmlFor={id} className={LABEL}>
        {placeholder}
      </label>
    </Card>
  );
}
