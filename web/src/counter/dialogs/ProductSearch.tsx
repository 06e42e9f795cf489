// Search of the catalogue by name; the list shows while the input has focus
// and the cashier is searching. The cashier asks for it by pressing the box
// or tabbing into it; a focus the page gives (the counter, a dialog handing
// it back to what had it) does not cover the cart with it.
import { useEffect, useImperativeHandle, useMemo, useRef, useState, type Ref } from "react";
import { useTranslation } from "react-i18next";
import type { CatalogueItem } from "../../catalogue/db";
import { Spinner } from "../../platform/ui";

// A list a cashier can read: drawing every match of a 20,000-product
// catalogue would stall each keystroke.
export const MAX_SEARCH_ROWS = 100;

export interface ProductSearchHandle {
  /** Focus without opening the list. */
  focus(): void;
  clear(): void;
  listOpen(): boolean;
  /** Puts text in the box as if typed. */
  show(text: string): void;
}

/** The entries whose name holds the text, in any case; all while it is empty. */
function matches(items: CatalogueItem[], text: string): CatalogueItem[] {
  const needle = text.toLowerCase();
  const rows: CatalogueItem[] = [];
  for (const item of items) {
    if (rows.length >= MAX_SEARCH_ROWS) break;
    if (needle === "" || String(item.displayName ?? "").toLowerCase().includes(needle)) rows.push(item);
  }
  return rows;
}

export function ProductSearch({
  items,
  placeholder,
  currency = "",
  onSelect,
  handle,
  loading = false,
}: {
  items: CatalogueItem[];
  /** The catalogue is still being read: said under the box and in its list. */
  loading?: boolean;
  placeholder: string;
  currency?: string;
  onSelect: (item: CatalogueItem) => void;
  handle?: Ref<ProductSearchHandle>;
}) {
  const { t } = useTranslation();
  const [text, setText] = useState("");
  // What the list shows the matches of.
  const [query, setQuery] = useState("");
  const typed = useRef("");
  const [focused, setFocused] = useState(false);
  // Opened by a click or the arrow keys, or by text to search for.
  const [asked, setAsked] = useState(false);
  const [marked, setMarked] = useState(-1);
  // Closed by Escape or a choice until the cashier searches again.
  const [dismissed, setDismissed] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // A press on the box not yet followed by its focus.
  const pressed = useRef(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // While the catalogue is read there is nothing to list yet, and no empty answer is shown.
  const open = focused && !dismissed && (asked || query !== "") && !loading;

  useEffect(() => () => clearTimeout(closeTimer.current), []);

  const type = (value: string) => {
    typed.current = value;
    setText(value);
  };
  const search = (value: string) => {
    setQuery(value);
    setDismissed(false);
    setMarked(value === "" ? -1 : 0);
  };
  const clear = () => {
    type("");
    setQuery("");
    setAsked(false);
    setDismissed(false);
    setMarked(-1);
  };

  useImperativeHandle(
    handle,
    () => ({
      focus() {
        input.current?.focus();
      },
      clear,
      listOpen: () => open,
      show(shown: string) {
        type(shown);
        search(shown);
        setMarked(0);
      },
    }),
  );

  // While the list is open, a Backspace elsewhere in the window shortens the
  // text; in the box itself the browser edits it (a selection, the caret).
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Backspace" || e.target === input.current) return;
      e.preventDefault();
      const shorter = Array.from(typed.current).slice(0, -1).join("");
      type(shorter);
      setQuery(shorter);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [open]);

  const rows = useMemo(() => matches(items, query), [items, query]);
  const mark = Math.min(marked, rows.length - 1);

  useEffect(() => {
    if (open && mark >= 0) document.getElementById(`product-search-row-${mark}`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, mark]);

  const choose = (item: CatalogueItem) => {
    setDismissed(true);
    onSelect(item);
  };

  const price = (item: CatalogueItem) => {
    const n = Number(item.price);
    return n > 0 ? `${n.toFixed(2)} ${currency}`.trim() : "-";
  };

  return (
    <div className="relative">
      <input
        ref={input}
        type="text"
        value={text}
        aria-label={placeholder}
        aria-expanded={open}
        onChange={(e) => {
          type(e.target.value);
          search(e.target.value);
        }}
        onFocus={() => {
          clearTimeout(closeTimer.current);
          setFocused(true);
          // Given by the page, not by a press: closed until the cashier searches again.
          if (!pressed.current) setDismissed(true);
          pressed.current = false;
        }}
        onMouseDown={() => {
          pressed.current = document.activeElement !== input.current;
          setAsked(true);
          setDismissed(false);
        }}
        onKeyUp={(e) => {
          // The focus came by Tab: its key goes up in the box.
          if (e.key !== "Tab" || open) return;
          setAsked(true);
          setDismissed(false);
        }}
        onBlur={() => {
          closeTimer.current = setTimeout(() => {
            setFocused(false);
            setAsked(false);
          }, 200);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown" || e.key === "ArrowUp") {
            e.preventDefault();
            if (!open) {
              setAsked(true);
              setDismissed(false);
              setMarked(0);
              return;
            }
            const step = e.key === "ArrowDown" ? 1 : -1;
            setMarked(Math.max(0, Math.min(rows.length - 1, mark + step)));
          } else if (e.key === "Enter") {
            const chosen = open && mark >= 0 ? rows[mark] : undefined;
            // Chosen by keyboard: the box is emptied for the next scan or search.
            if (chosen) {
              choose(chosen);
              clear();
            }
          } else if (e.key === "Escape" && open) {
            e.preventDefault();
            setDismissed(true);
          }
        }}
        className={`tap w-full rounded-lg border border-gray-300 px-3 text-ellipsis ${loading && text === "" ? "pr-56" : ""}`}
      />
      {/* Not the field's own placeholder: WebKit took ~75 ms to take that away
          at the first key, which held a scan's next keys back from the page. */}
      {text === "" ? (
        <span aria-hidden="true" className={`pointer-events-none absolute inset-y-0 left-3 flex items-center overflow-hidden text-gray-400 ${loading ? "right-56" : "right-3"}`}>
          <span className="truncate">{placeholder}</span>
        </span>
      ) : null}
      {loading && text === "" ? (
        <p role="status" aria-busy="true" data-status="catalogue-loading" className="pointer-events-none absolute inset-y-1 right-2 flex items-center gap-2 rounded bg-white px-1 text-sm font-semibold text-gray-700 dark:bg-gray-800 dark:text-gray-200">
          <Spinner mode="dark" />
          {t("CatalogueLoading")}
        </p>
      ) : null}
      {/* A search typed meanwhile: its list's place says why it is empty. */}
      {loading && text !== "" ? (
        <p role="status" aria-busy="true" data-status="catalogue-loading" className="absolute z-30 mt-1 flex w-full items-center gap-2 rounded-lg border bg-white px-3 py-2 text-sm font-semibold text-gray-700 shadow-lg dark:bg-gray-800 dark:text-gray-200">
          <Spinner mode="dark" />
          {t("CatalogueLoading")}
        </p>
      ) : null}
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
              {rows.map((item, i) => (
                <tr
                  key={item.id}
                  id={`product-search-row-${i}`}
                  aria-selected={i === mark}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(item)}
                  className={`cursor-pointer hover:bg-cyan-50 dark:hover:bg-gray-700 [&>td]:h-tap ${i === mark ? "bg-cyan-100 dark:bg-gray-700" : ""}`}
                >
                  <td className="px-3 py-2">{item.barcode || "-"}</td>
                  <td className="px-3 py-2">
                    {item.displayName}
                    {item.serialNumber ? <div className="text-xs text-gray-500">{item.serialNumber}</div> : null}
                  </td>
                  <td className="px-3 py-2 tabular-nums">{price(item)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : null}
    </div>
  );
}
