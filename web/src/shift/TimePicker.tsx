// Hour and minute columns (minutes in steps of 5) with an optional lower bound.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";

const pad = (n: number) => String(n).padStart(2, "0");
export const hhmm = (minutes: number) => `${pad(Math.floor(minutes / 60))}:${pad(minutes % 60)}`;

export function minutesOf(text: string | undefined): number | undefined {
  const m = /^(\d{1,2}):(\d{2})$/.exec(text ?? "");
  return m ? Number(m[1]) * 60 + Number(m[2]) : undefined;
}

/** The hour picked, keeping the minute (0 when none), moved up to the bound when it falls before it. */
export function pickHour(hour: number, minute: number | undefined, bound: number | undefined): number {
  const chosen = hour * 60 + (minute ?? 0);
  if (bound === undefined || chosen >= bound) return chosen;
  const firstStep = Math.ceil(bound / 5) * 5;
  return Math.floor(firstStep / 60) === hour ? firstStep : bound;
}

export function TimePicker({
  value,
  onChange,
  min,
  placeholder,
}: {
  value: string;
  onChange: (value: string) => void;
  min?: string;
  placeholder?: string;
}) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const bound = minutesOf(min);
  const current = minutesOf(value);
  const hour = current === undefined ? undefined : Math.floor(current / 60);
  const minute = current === undefined ? undefined : current % 60;
  const hoursRef = useRef<HTMLDivElement>(null);
  const minutesRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    for (const ref of [hoursRef, minutesRef]) {
      // Without a chosen value, the first time that can be picked.
      const chosen =
        ref.current?.querySelector<HTMLElement>("[aria-selected='true']") ??
        ref.current?.querySelector<HTMLElement>("button:not(:disabled)");
      chosen?.scrollIntoView?.({ block: "center" });
    }
  }, [open]);

  const nowMinutes = () => {
    const d = new Date();
    return d.getHours() * 60 + d.getMinutes();
  };

  return (
    <div className="relative">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)} className="tap w-full rounded-lg border border-gray-300 px-3 py-2 text-left">
        {value || placeholder || "--:--"}
      </button>
      {open ? (
        // Over what lies below, not between it: opening it moves nothing.
        <div data-picker className="absolute inset-x-0 top-full z-10 mt-1 flex gap-2 rounded-lg border bg-white p-2 shadow-lg dark:bg-gray-800">
          <div ref={hoursRef} role="listbox" aria-label="hours" className="max-h-48 overflow-y-auto">
            {Array.from({ length: 24 }, (_, h) => (
              <button
                key={h}
                type="button"
                role="option"
                aria-selected={hour === h}
                disabled={bound !== undefined && h * 60 + 59 < bound}
                onClick={() => onChange(hhmm(pickHour(h, minute, bound)))}
                className="tap block w-12 rounded px-2 disabled:opacity-30 aria-selected:bg-cyan-600 aria-selected:text-white"
              >
                {pad(h)}
              </button>
            ))}
          </div>
          <div ref={minutesRef} role="listbox" aria-label="minutes" className="max-h-48 overflow-y-auto">
            {Array.from({ length: 12 }, (_, i) => i * 5).map((m) => (
              <button
                key={m}
                type="button"
                role="option"
                aria-selected={minute === m}
                disabled={hour !== undefined && bound !== undefined && hour * 60 + m < bound}
                onClick={() => {
                  const h = hour ?? (bound !== undefined ? Math.floor(bound / 60) : new Date().getHours());
                  onChange(hhmm(h * 60 + m));
                  setOpen(false);
                }}
                className="tap block w-12 rounded px-2 disabled:opacity-30 aria-selected:bg-cyan-600 aria-selected:text-white"
              >
                {pad(m)}
              </button>
            ))}
          </div>
          <button
            type="button"
            onClick={() => {
              const now = nowMinutes();
              onChange(hhmm(bound !== undefined && now < bound ? bound : now));
              setOpen(false);
            }}
            className="tap self-start rounded bg-gray-200 px-3"
          >
            {t("Now")}
          </button>
        </div>
      ) : null}
    </div>
  );
}
