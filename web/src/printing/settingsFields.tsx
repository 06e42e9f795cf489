// Pieces of the printer settings dialog: a labelled field, a folding
// section and the choices of its lists.
import type { ReactNode } from "react";

export const PROTOCOLS: [string, string][] = [
  ["datecs-fp", "DATECS-FP"],
  ["datecs-isl", "Datecs ISL (DP-25, DP-05, FMP-350…)"],
  ["tremol-zfp", "Tremol ZFP (Kosovo)"],
  ["escpos", "ESC/POS"],
];

export const CODE_PAGES: [string, string][] = [
  ["cp858", "CP858 (€, Western Europe)"],
  ["cp852", "CP852 (Central Europe: ë ç ä ö ü)"],
  ["cp1252", "Windows-1252"],
  ["utf8", "UTF-8"],
];

export const inputClass =
  "tap w-full rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm focus:border-cyan-500 focus:outline-none disabled:opacity-60";

export function Field({ label, children, hint }: { label: string; children: ReactNode; hint?: string }) {
  return (
    <div className="flex flex-col gap-1 text-sm">
      <label className="flex flex-col gap-1">
        <span className="font-medium text-gray-700">{label}</span>
        {children}
      </label>
      {hint ? <span className="text-xs text-gray-500">{hint}</span> : null}
    </div>
  );
}

export function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <details className="rounded-lg border border-gray-200 px-3">
      <summary className="tap cursor-pointer content-center text-sm font-semibold text-gray-800">{title}</summary>
      <div className="mb-3 mt-1 flex flex-col gap-3">{children}</div>
    </details>
  );
}
