// Search of the catalogue by name; the list shows while the input has focus.
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import type { CatalogueItem } from "../../db/catalogue";

// A list a cashier can read: drawing every match of a 20,000-product
// catalogue would stall each keystroke.
export const MAX_SEARCH_ROWS = 100;

export function ProductSearch({
  items,
  placeholder,
  onSelect,
}: {
  items: CatalogueItem[];
  placeholder: string;
  onSelect: (item: CatalogueItem) => void;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(closeTimer.current), []);

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Backspace") return;
      e.preventDefault();
      setText((s) => Array.from(s).slice(0, -1).join(""));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  const needle = text.toLowerCase();
  const rows: CatalogueItem[] = [];
  for (const item of items) {
    if (rows.length >= MAX_SEARCH_ROWS) break;
    if (needle === "" || String(item.displayName ?? "").toLowerCase().includes(needle)) rows.push(item);
  }

  return (
    <div className="relative">
      <input
        type="text"
        value={text}
        placeholder={placeholder}
        aria-label={placeholder}
        onChange={(e) => setText(e.target.value)}
        onFocus={() => {
          clearTimeout(closeTimer.current);
          setOpen(true);
        }}
        onBlur={() => {
          closeTimer.current = setTimeout(() => setOpen(false), 200);
        }}
        className="tap w-full rounded-lg border border-gray-300 px-3 text-ellipsis"
      />
      {open ? (
        <div className="absolute z-30 mt-1 max-h-96 w-full overflow-y-auto rounded-lg border bg-white shadow-lg dark:bg-gray-800">
          <table className="w-full text-left text-sm">
            <thead>
              <tr>
                <th className="px-3 py-2">{t("Barcode")}</th>
                <th className="px-3 py-2">{t("Name")}</th>
                <th className="px-3 py-2">{t("Price")}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((item) => (
                <tr
                  key={item.id}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => {
                    setOpen(false);
                    onSelect(item);
                  }}
                  className="cursor-pointer hover:bg-cyan-50 dark:hover:bg-gray-700"
                >
                  <td className="px-3 py-2">{item.barcode || "-"}</td>
                  <td className="px-3 py-2">
                    {item.displayName}
                    {item.serialNumber ? <div className="text-xs text-gray-500">{item.serialNumber}</div> : null}
                  </td>
                  <td className="px-3 py-2">{Number(item.price) > 0 ? `$${item.price}` : "-"}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : null}
    </div>
  );
}
