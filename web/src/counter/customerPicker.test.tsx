// The customer picker seen from the counter: a customer taken by Enter or by
// a click goes on the sale, and the focus comes back to the search box
// without covering the cart with the product list; closed without a choice,
// it opens again empty.
import { screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { rig, renderCounter, searchBox, setUpCounterRig } from "./counterRig";

setUpCounterRig();

const CLIENTS = [
  { clientID: "c1", businessName: "Arben Sh.p.k.", ownerName: "Arben" },
  { clientID: "c2", businessName: "Arta Shop", ownerName: "Arta" },
];
const frames = (n: number) =>
  new Promise<void>((resolve) => {
    const tick = () => (--n <= 0 ? resolve() : requestAnimationFrame(tick));
    requestAnimationFrame(tick);
  });

describe("a customer chosen in the picker", () => {
  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>]>([
    ["by Enter", (user) => user.keyboard("{ArrowDown}{ArrowDown}{Enter}")],
    ["by a click", async (user) => user.click(screen.getByRole("button", { name: /Arta Shop/ }))],
  ])("%s leaves the product list shut, the focus in the search box", async (_how, take) => {
    rig.cloud.on({ GetClientsByName: () => ({ getClientsByName: { body: JSON.stringify({ clients: CLIENTS }) } }) });
    const user = userEvent.setup();
    await renderCounter();
    await waitFor(() => expect(searchBox()).toHaveFocus());
    await user.click(screen.getByRole("button", { name: /Add customer/ }));
    const field = await screen.findByLabelText("Search for the client", { selector: "input" });
    await waitFor(() => expect(field).toHaveFocus());
    await user.keyboard("ar{Enter}");
    await screen.findByRole("button", { name: /Arta Shop/ });
    await take(user);
    expect(await screen.findByTestId("customer")).toHaveTextContent("Arta");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(searchBox()).toHaveFocus());
    // What gives the focus back does so within a few frames of the dialog going.
    await frames(5);
    expect(searchBox()).toHaveFocus();
    expect(searchBox()).toHaveAttribute("aria-expanded", "false");
    expect(screen.queryByRole("cell", { name: "Milk" })).toBeNull();
  });
});

describe("the customer picker closed without a choice", () => {
  it.each<[string, (user: ReturnType<typeof userEvent.setup>) => Promise<void>]>([
    ["by Close", (user) => user.click(screen.getByRole("button", { name: "Close" }))],
    ["by Escape", (user) => user.keyboard("{Escape}")],
  ])("%s opens again empty: no client rows, and Down/Enter take nothing from the old list", async (_how, shut) => {
    const searched: unknown[] = [];
    rig.cloud.on({
      GetClientsByName: (v) => {
        searched.push(v.clientName);
        return { getClientsByName: { body: JSON.stringify({ clients: CLIENTS }) } };
      },
    });
    const user = userEvent.setup();
    await renderCounter();
    const open = async () => {
      await user.click(screen.getByRole("button", { name: /Add customer/ }));
      const field = await screen.findByLabelText("Search for the client", { selector: "input" });
      await waitFor(() => expect(field).toHaveFocus());
    };
    await open();
    await user.keyboard("ar{Enter}");
    await screen.findByRole("button", { name: /Arta Shop/ });
    await shut(user);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await open();
    expect(screen.queryByRole("button", { name: /Arben|Arta/ })).toBeNull();
    await user.keyboard("{ArrowDown}{Enter}");
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(screen.queryByTestId("customer")).toBeNull();
    expect(searched).toEqual(["Ar"]);
  });
});

describe("the product list", () => {
  it("opens when the cashier presses the box or tabs into it", async () => {
    const user = userEvent.setup();
    await renderCounter();
    await waitFor(() => expect(searchBox()).toHaveFocus());
    expect(searchBox()).toHaveAttribute("aria-expanded", "false");
    await user.click(searchBox());
    expect(searchBox()).toHaveAttribute("aria-expanded", "true");
    await user.keyboard("{Escape}");
    expect(searchBox()).toHaveAttribute("aria-expanded", "false");
    await user.tab();
    await user.tab({ shift: true });
    expect(searchBox()).toHaveFocus();
    expect(searchBox()).toHaveAttribute("aria-expanded", "true");
  });
});
