// Down and Up mark a row of a list, Enter takes the marked one: the keys of
// a search field over its answers, or of the list itself.
import { useEffect, useId, useState, type KeyboardEvent } from "react";

/**
 * The mark is dropped whenever `rows` is another list (a new search), so
 * keep it the same list between renders. Enter with no row marked runs
 * `unmarked`, which answers whether it used the key. `onKeyDown` stops the
 * Enter it used; other keys go on to the field.
 */
export function useRowKeys<T>(rows: readonly T[], take: (row: T) => void, unmarked?: () => boolean) {
  const idPrefix = useId();
  const [mark, setMark] = useState<{ rows: readonly T[]; at: number }>({ rows, at: -1 });
  const marked = mark.rows === rows ? mark.at : -1;

  useEffect(() => {
    if (marked >= 0) document.getElementById(`${idPrefix}-${marked}`)?.scrollIntoView?.({ block: "nearest" });
  }, [idPrefix, marked]);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    // Tools typing through the X server send a scan's closing newline as the character.
    const key = event.key === "\n" || event.key === "\r" ? "Enter" : event.key;
    if ((key === "ArrowDown" || key === "ArrowUp") && rows.length > 0) {
      event.preventDefault();
      const at = key === "ArrowDown" ? Math.min(rows.length - 1, marked + 1) : Math.max(0, marked - 1);
      setMark({ rows, at });
    } else if (key === "Enter" && !event.nativeEvent.isComposing) {
      if (marked >= 0) take(rows[marked]);
      else if (!unmarked?.()) return;
      event.preventDefault();
      event.stopPropagation();
    }
  };

  /** For a row's button: its id (scrolled to when marked) and whether it is marked. */
  const rowProps = (i: number) => ({ id: `${idPrefix}-${i}`, "aria-current": i === marked ? ("true" as const) : undefined });
  return { marked, onKeyDown, rowProps };
}
