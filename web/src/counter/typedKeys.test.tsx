// Keys a cashier types reach the focused field as the browser's own editing
// puts them there, at any pace, over a selection or at a caret inside the
// text, in the counter's fields and in its dialogs; a scanner's code the
// shell hands over leaves the field as it was.
import { act, configure, fireEvent, getConfig, screen, waitFor, within } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { i18n } from "../platform/i18n";
import { rig, renderCounter, cartLines, addByScan, scan, searchBox, BREAD, PRODUCTS, setUpCounterRig } from "./counterRig";

setUpCounterRig();

/** A key and the milliseconds since the key before it. */
type Key = readonly [key: string, gap: number];
/** Each character of a text, the first `first` ms after what came before, the others `gaps` apart (in turn). */
const chars = (text: string, first: number, ...gaps: number[]): Key[] =>
  [...text].map((k, i) => [k, i === 0 ? first : (gaps.length ? gaps : [first])[(i - 1) % (gaps.length || 1)]] as const);
const enter = (gap: number): Key[] => [["Enter", gap]];

const field = (name: string) => document.querySelector<HTMLInputElement>(`[data-field="${name}"]`)!;
const lineField = (label: string) => () => within(cartLines()[cartLines().length - 1] as HTMLElement).getByLabelText(label) as HTMLInputElement;
const dialogField = (n: number) => () => within(screen.getByRole("dialog")).getAllByRole("textbox")[n] as HTMLInputElement;

/** Where the keys go: brings the counter to it (its cart, a dialog) and gives the field. */
interface Place {
  open: (user: UserEvent) => Promise<() => HTMLInputElement>;
}
const quoted = () => waitFor(() => expect(screen.getByTestId("total")).not.toHaveTextContent(/^0\.00/));
const PLACES: Record<string, Place> = {
  "search box": { open: async () => () => searchBox() as HTMLInputElement },
  // F2 and F3 focus the last line's quantity and discount and select them.
  quantity: {
    open: async (user) => {
      await addByScan("4006", 1);
      await user.keyboard("{F2}");
      return lineField("quantity");
    },
  },
  discount: {
    open: async (user) => {
      await addByScan("4006", 1);
      await user.keyboard("{F3}");
      return lineField("discount");
    },
  },
  "amount given": {
    open: async (user) => {
      await addByScan("4006", 1);
      await user.click(field("amount-given"));
      return () => field("amount-given");
    },
  },
  // Refused below the cash due: the refusal puts the focus in it and selects it.
  "refused amount given": {
    open: async (user) => {
      await addByScan("4006", 1);
      await quoted();
      fireEvent.change(field("amount-given"), { target: { value: "2" } });
      await user.click(screen.getByRole("button", { name: "Register" }));
      await screen.findByRole("alert");
      return () => field("amount-given");
    },
  },
  // F1 focuses Paid, which holds the amount to pay.
  paid: {
    open: async (user) => {
      await addByScan("4006", 1);
      await quoted();
      await waitFor(() => expect(field("paid")).toHaveValue("12.30"));
      await user.keyboard("{F1}");
      return () => field("paid");
    },
  },
  "card amount": {
    open: async (user) => {
      await addByScan("4006", 1);
      await user.click(field("card"));
      return () => field("card");
    },
  },
  "order discount": {
    open: async (user) => {
      await addByScan("4006", 1);
      await user.click(field("order-discount"));
      return () => field("order-discount");
    },
  },
  "custom item's quantity": {
    open: async (user) => {
      await user.click(screen.getByRole("button", { name: new RegExp(i18n.t("CustomItem")) }));
      await user.click(dialogField(2)());
      return dialogField(2);
    },
  },
  "cash in / out's amount": {
    open: async (user) => {
      await user.click(screen.getByRole("button", { name: i18n.t("CashInOut") }));
      await waitFor(() => expect(dialogField(0)()).toHaveFocus());
      return dialogField(0);
    },
  },
};

/**
 * The keys with the scanner handling switched off: typed by the same
 * emulation of the browser's editing into a bare input that holds the same
 * text with the same selection, with no counter (and so no key listener of
 * its) in the page. What the counter's field must hold after the same keys.
 */
async function withoutScanner(holds: string, selection: [number, number], keys: Key[]): Promise<string> {
  const input = document.body.appendChild(document.createElement("input"));
  const user = userEvent.setup();
  input.value = holds;
  input.focus();
  input.setSelectionRange(...selection);
  for (const [key] of keys) if (key !== "Enter") await user.keyboard(key);
  const typed = input.value;
  input.remove();
  return typed;
}

/**
 * The keys, each made at its own time on a clock the test alone moves: the
 * scanner's timers run between them as they would. user-event's async
 * wrapper waits for a timer of its own after every call, which no one moves
 * here, so it is left out while the clock is the test's.
 */
async function typeAtPace(user: UserEvent, keys: Key[]) {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance", "Date"] });
  const { asyncWrapper } = getConfig();
  configure({ asyncWrapper: (cb) => cb() });
  try {
    for (const [key, gap] of keys) {
      act(() => vi.advanceTimersByTime(gap));
      await user.keyboard(key === "Enter" ? "{Enter}" : key);
    }
    // Every timer of the scanner has run out (a burst's stall included).
    act(() => vi.advanceTimersByTime(2000));
  } finally {
    vi.useRealTimers();
    configure({ asyncWrapper });
  }
}

/** Selections: everything, a caret inside the text, a caret at its end. */
const ALL = "all" as const;
type Selection = typeof ALL | number;
const range = (holds: string, s: Selection): [number, number] => (s === ALL ? [0, holds.length] : [s, s]);

interface Row {
  place: string;
  /** What the field holds first (unset: as the counter fills it). */
  holds: string;
  selected: Selection;
  keys: Key[];
  /** After the keys: what must follow from them besides the field's text. */
  then?: (typed: string, input: () => HTMLInputElement, user: UserEvent) => Promise<void>;
}

// The search box's Enter takes the first match of what the box holds, once,
// and empties the box; nothing typed shows up after it.
const takesFirstMatch = async (typed: string, input: () => HTMLInputElement) => {
  const name = PRODUCTS.find((p) => String(p.displayName).toLowerCase().includes(typed.toLowerCase()))!.name;
  await waitFor(() => expect(cartLines()).toHaveLength(1));
  expect(cartLines()[0]).toHaveTextContent(name as string);
  expect(input()).toHaveValue("");
  expect(input()).toHaveAttribute("aria-expanded", "false");
};

const ROWS: [string, Row][] = [
  // A roll of two keys, then Enter at a person's pace.
  ['"vil" 70 ms apart, "la" 20 ms apart, Enter 150 ms later', { place: "search box", holds: "", selected: 0, keys: [...chars("vill", 0, 70), ...chars("a", 20), ...enter(150)], then: takesFirstMatch }],
  ['"Espresso" 60/25 ms apart, Enter 120 ms later', { place: "search box", holds: "", selected: 0, keys: [...chars("Espresso", 0, 60, 25), ...enter(120)], then: takesFirstMatch }],
  ["four keys 10 ms apart, Enter 30 ms after the fourth", { place: "search box", holds: "", selected: 0, keys: [...chars("Milk", 0, 10), ...enter(30)], then: takesFirstMatch }],
  ["keys over the whole text, 150 ms apart", { place: "search box", holds: "Milk", selected: ALL, keys: chars("Br", 150) }],
  ["a key at a caret inside the text, 300 ms after", { place: "search box", holds: "Mlk", selected: 1, keys: chars("i", 300) }],
  ["a fast roll at the end of the text", { place: "search box", holds: "Vil", selected: 3, keys: chars("lage", 25, 60) }],
  ['"1", "2" over the selected quantity 1, 150 ms apart', { place: "quantity", holds: "1", selected: ALL, keys: chars("12", 150) }],
  ['"1", "5" over the selected quantity 1, 150 ms apart', { place: "quantity", holds: "1", selected: ALL, keys: chars("15", 150) }],
  ["a roll of two keys over the selected quantity", { place: "quantity", holds: "1", selected: ALL, keys: chars("25", 25) }],
  ["a key before the quantity", { place: "quantity", holds: "1", selected: 0, keys: chars("2", 300) }],
  ["keys 60 ms apart over the selected discount", { place: "discount", holds: "0", selected: ALL, keys: chars("15", 60) }],
  ["a key after the discount", { place: "discount", holds: "5", selected: 1, keys: chars("0", 150) }],
  [
    '"20" over the refused, selected amount given 2; Register books it with the change',
    {
      place: "refused amount given",
      holds: "2",
      selected: ALL,
      keys: chars("20", 150),
      then: async (typed, input, user) => {
        expect(input()).toHaveValue(typed);
        await user.click(screen.getByRole("button", { name: "Register" }));
        await waitFor(() => expect(rig.commits).toHaveLength(1));
        expect(rig.commits[0].cashGiven).toBe(2000);
        await waitFor(() => expect(screen.getByTestId("change")).toHaveTextContent("7.70"));
      },
    },
  ],
  ["a roll of keys 10 ms apart at the end of the amount given", { place: "amount given", holds: "1", selected: 1, keys: chars("50", 10) }],
  ["a key inside the amount given", { place: "amount given", holds: "25", selected: 1, keys: chars("0", 300) }],
  ["keys over the selected paid, 150 ms apart", { place: "paid", holds: "12.30", selected: ALL, keys: chars("15", 150) }],
  ["a roll of keys inside paid", { place: "paid", holds: "12.30", selected: 2, keys: chars("05", 25) }],
  ["a key over the selected card amount", { place: "card amount", holds: "0", selected: ALL, keys: chars("5", 150) }],
  ["a roll of keys inside the order discount", { place: "order discount", holds: "10", selected: 1, keys: chars("55", 25) }],
  ["a roll of keys over the custom item's selected quantity", { place: "custom item's quantity", holds: "1", selected: ALL, keys: chars("12", 25) }],
  ["keys 150 ms apart at the end of the cash amount", { place: "cash in / out's amount", holds: "1", selected: 1, keys: chars("50", 150) }],
];

describe("keys typed into a field", () => {
  it.each(ROWS)("%s", async (_name, row) => {
    const selection = range(row.holds, row.selected);
    const typed = await withoutScanner(row.holds, selection, row.keys);
    await renderCounter();
    // No pause of its own between keys: the pace is the rows'.
    const user = userEvent.setup({ delay: null });
    const input = await PLACES[row.place].open(user);
    await waitFor(() => expect(input()).toHaveFocus());
    // Set by hand, the text and then the selection, as the cashier's caret.
    const given = input().value !== row.holds;
    if (given) fireEvent.change(input(), { target: { value: row.holds } });
    if (given || input().selectionStart !== selection[0] || input().selectionEnd !== selection[1]) input().setSelectionRange(...selection);
    expect([input().value, input().selectionStart, input().selectionEnd]).toEqual([row.holds, ...selection]);
    await typeAtPace(user, row.keys);
    if (row.then) await row.then(typed, input, user);
    else expect(input()).toHaveValue(typed);
  });
});

// A scanner's code, handed over by the shell while a field holds text with
// a selection: the product is added and the field is as it was, selection
// included, for the cashier's next key. (Paid is set to the new amount to
// pay by the line the scan adds, so it is not among them.)
const SCANNED: [string, string, Selection][] = [
  ["search box", "Milk", ALL],
  ["search box", "Mil", 1],
  ["quantity", "1", ALL],
  ["discount", "0", ALL],
  ["amount given", "25", 1],
  ["refused amount given", "2", ALL],
  ["card amount", "10", ALL],
  ["order discount", "15", 2],
];

describe("a scan into a field", () => {
  it.each(SCANNED)("%s holding %s, selected %s", async (place, holds, selected) => {
    const selection = range(holds, selected);
    await renderCounter();
    const user = userEvent.setup({ delay: null });
    const input = (await PLACES[place].open(user))();
    await waitFor(() => expect(input).toHaveFocus());
    if (input.value !== holds) fireEvent.change(input, { target: { value: holds } });
    input.setSelectionRange(...selection);
    const lines = cartLines().length;
    expect(scan(BREAD)).toBe(true);
    await waitFor(() => expect(cartLines()).toHaveLength(lines + 1));
    expect(cartLines()[lines]).toHaveTextContent("Village bread");
    expect([input.value, input.selectionStart, input.selectionEnd]).toEqual([holds, ...selection]);
    expect(input).toHaveFocus();
  });

  // Over a dialog the scan is the dialog's: its keys come as typed.
  it.each(["custom item's quantity", "cash in / out's amount"])("%s: left to the dialog", async (place) => {
    await renderCounter();
    const user = userEvent.setup({ delay: null });
    await PLACES[place].open(user);
    expect(scan(BREAD)).toBe(false);
    expect(cartLines()).toHaveLength(0);
  });
});
