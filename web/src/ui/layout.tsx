import type { ReactNode } from "react";

/** Full-height column that centres its content and scrolls. */
export function ScreenFrame({ children }: { children: ReactNode }) {
  return (
    <div className="flex min-h-screen flex-col items-center justify-center overflow-y-auto bg-sky-50 p-4 dark:bg-gray-950">
      {children}
    </div>
  );
}

const PADDING: Record<number, string> = { 0: "p-0", 1: "p-1", 2: "p-2", 3: "p-3", 4: "p-4", 5: "p-5", 6: "p-6", 8: "p-8" };

/** Bordered, rounded white box. */
export function Card({ children, padding = 5, className = "" }: { children: ReactNode; padding?: number; className?: string }) {
  return (
    <div
      className={`rounded-xl border border-gray-200 bg-white dark:border-gray-700 dark:bg-gray-800 ${PADDING[padding] ?? "p-5"} ${className}`}
    >
      {children}
    </div>
  );
}
