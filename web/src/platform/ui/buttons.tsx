import type { MouseEvent, ReactNode } from "react";
import { Spinner } from "./layout";

/** Button with a title; while loading it is disabled and shows a light spinner before the title. */
export function ActionButton({
  title,
  onClick,
  loading = false,
  disabled = false,
  width = "w-full",
  background = "bg-cyan-600 hover:bg-cyan-700",
  type = "button",
  className = "",
  main = false,
}: {
  title: ReactNode;
  onClick?: () => void;
  loading?: boolean;
  disabled?: boolean;
  /** Tailwind width class; default full width. */
  width?: string;
  /** Tailwind background classes; default cyan. */
  background?: string;
  type?: "button" | "submit";
  className?: string;
  /** The dialog's main button: the focus starts on it and Enter presses it. */
  main?: boolean;
}) {
  return (
    <button
      type={type}
      data-autofocus={main || undefined}
      onClick={onClick}
      disabled={loading || disabled}
      className={`flex items-center justify-center gap-2 rounded-lg px-4 py-3 font-semibold text-white disabled:opacity-60 ${width} ${background} ${className}`}
    >
      {loading ? <Spinner /> : null}
      {title}
    </button>
  );
}

/** The confirm button of a dialog's footer: cyan unless told, full width on narrow screens. */
const TONES = {
  cyan: "bg-cyan-600 hover:bg-cyan-700",
  red: "bg-red-600 hover:bg-red-700",
  green: "bg-green-600 hover:bg-green-700",
  amber: "bg-amber-500 hover:bg-amber-600",
} as const;

export function DialogConfirmButton({
  label,
  onClick,
  loading = false,
  disabled = false,
  tone = "cyan",
  main = false,
}: {
  label: ReactNode;
  onClick?: (event: MouseEvent<HTMLButtonElement>) => void;
  loading?: boolean;
  disabled?: boolean;
  /** Red for what cannot be undone (a refund, a close), green for cash in. */
  tone?: keyof typeof TONES;
  /** The dialog's main button: the focus starts on it and Enter presses it. */
  main?: boolean;
}) {
  return (
    <button
      type="button"
      data-autofocus={main || undefined}
      onClick={onClick}
      disabled={loading || disabled}
      className={`tap inline-flex w-full items-center justify-center gap-2 rounded-md px-4 py-2 text-sm font-semibold text-white shadow-sm disabled:opacity-60 sm:ml-3 sm:w-auto ${TONES[tone]}`}
    >
      {loading ? <Spinner /> : null}
      {label}
    </button>
  );
}

/** The cancel button of a dialog's footer: grey. */
export function DialogCancelButton({
  label,
  onClick,
  disabled = false,
  main = false,
}: {
  label: ReactNode;
  onClick?: () => void;
  disabled?: boolean;
  /** The dialog's main button (a dialog whose one button closes it). */
  main?: boolean;
}) {
  return (
    <button
      type="button"
      data-autofocus={main || undefined}
      onClick={onClick}
      disabled={disabled}
      className="tap mt-3 inline-flex w-full items-center justify-center rounded-md bg-gray-200 px-4 py-2 text-sm font-semibold text-gray-900 shadow-sm hover:bg-gray-300 disabled:opacity-60 sm:mt-0 sm:w-auto dark:bg-gray-600 dark:text-white"
    >
      {label}
    </button>
  );
}
