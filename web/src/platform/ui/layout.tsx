import type { ReactNode } from "react";

/** Full-height column that centres its content vertically and scrolls. */
export function ScreenFrame({ children, className = "" }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={`flex min-h-screen flex-col items-center justify-center overflow-y-auto bg-sky-50 p-4 dark:bg-gray-950 ${className}`}
    >
      {children}
    </div>
  );
}

const PADDING: Record<number, string> = {
  0: "p-0",
  1: "p-1",
  2: "p-2",
  3: "p-3",
  4: "p-4",
  5: "p-5",
  6: "p-6",
  8: "p-8",
  10: "p-10",
};

/** Bordered, rounded white box (dark grey in dark mode). */
export function Card({ children, padding = 5, className = "" }: { children: ReactNode; padding?: number; className?: string }) {
  return (
    <div
      className={`rounded-xl border border-gray-200 bg-white dark:border-gray-700 dark:bg-gray-800 ${PADDING[padding] ?? "p-5"} ${className}`}
    >
      {children}
    </div>
  );
}

/** Red rounded box with a bold white centred message. */
export function ErrorBox({ message, className = "" }: { message: ReactNode; className?: string }) {
  return (
    <div role="alert" className={`rounded-lg bg-red-600 px-4 py-2 text-center font-bold text-white ${className}`}>
      {message}
    </div>
  );
}

/** Green rounded box with a bold white centred message. */
export function SuccessBox({ message, className = "" }: { message: ReactNode; className?: string }) {
  return (
    <div role="status" className={`rounded-lg bg-green-600 px-4 py-2 text-center font-bold text-white ${className}`}>
      {message}
    </div>
  );
}

/** Spinning circle: black in mode "dark", white otherwise. */
export function Spinner({ mode = "light", className = "" }: { mode?: string; className?: string }) {
  const colour = mode === "dark" ? "border-black" : "border-white";
  return (
    <span
      role="progressbar"
      aria-busy="true"
      className={`inline-block h-5 w-5 animate-spin rounded-full border-2 ${colour} border-t-transparent ${className}`}
    />
  );
}

/** A cover over its whole container with a spinner and an optional label. */
export function BusyOverlay({
  label,
  mode = "dark",
  background = "bg-black/20",
  textColour = "text-black",
  rounded = false,
}: {
  label?: ReactNode;
  mode?: string;
  /** Tailwind background class; default black at 20 % opacity. */
  background?: string;
  /** Tailwind text colour class; default black. */
  textColour?: string;
  rounded?: boolean;
}) {
  return (
    <div
      aria-live="polite"
      className={`absolute inset-0 z-50 flex flex-col items-center justify-center gap-3 ${background} ${rounded ? "rounded-xl" : ""}`}
    >
      <Spinner mode={mode} className="h-8 w-8" />
      {label ? <p className={`font-bold ${textColour}`}>{label}</p> : null}
    </div>
  );
}
