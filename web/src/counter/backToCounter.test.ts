import { afterEach, describe, expect, it, vi } from "vitest";
import { backToCounter, type SearchHandle } from "./useCounterKeys";

function searchBox() {
  const calls: string[] = [];
  const handle: SearchHandle = { focus: () => calls.push("focus"), clear: () => calls.push("clear"), listOpen: () => false, show: () => calls.push("show") };
  return { ref: { current: handle }, calls };
}

const nextFrames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

describe("the focus back to the counter", () => {
  afterEach(() => document.body.replaceChildren());

  it.each<[string, (() => void) | null, string[]]>([
    ["goes to the search box once the fading dialog is gone", null, ["clear", "focus"]],
    ["stays where the cashier clicked meanwhile", () => window.dispatchEvent(new Event("pointerdown")), ["clear"]],
    ["stays where the cashier typed meanwhile", () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "1" })), ["clear"]],
  ])("%s", async (_name, meanwhile, expected) => {
    const fading = document.createElement("div");
    fading.setAttribute("role", "dialog");
    document.body.append(fading);
    const { ref, calls } = searchBox();
    backToCounter(ref, true);
    await nextFrames();
    meanwhile?.();
    fading.remove();
    await vi.waitFor(async () => {
      await nextFrames();
      expect(calls).toEqual(expected);
    });
  });
});
