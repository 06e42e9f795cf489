import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { BranchPage } from "./cloud";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { installFakeSession, type FakeSession } from "../identity/testing";
import { installFakeNative } from "../platform/native/testing";
import {
  BRANCHES_KEY,
  SELECTED_BRANCH_KEY,
  belongsToSelectedBranch,
  clearBranchStore,
  fetchBranches,
  readSelectedBranch,
  resolveBranchChoice,
  saveSelectedBranch,
} from "./db";

// The cloud's pages by cursor (undefined: the first page); an Error fails the request.
const cloud = {
  pages: new Map<string | undefined, unknown>(),
  asked: [] as (string | undefined)[],
};
let fakeCloud: FakeCloud;
let session: FakeSession;

beforeEach(() => {
  fakeCloud = installFakeCloud({
    GetBranches: (variables) => {
      expect(variables.limit).toBe(100);
      const lastKey = variables.lastKey as string | undefined;
      cloud.asked.push(lastKey);
      const page = cloud.pages.get(lastKey);
      if (page instanceof Error) throw page;
      return { getBranches: { body: JSON.stringify(page ?? {}), __typename: "Response" } };
    },
  });
  session = installFakeSession({ attributes: {} });
});

afterEach(() => {
  fakeCloud.uninstall();
  session.uninstall();
});

const entry = (branchID: string, name?: string, place?: string) => ({ branch: { branchID, name, place } });

/** Three pages, the cursors being JSON values of different kinds. */
function threePages() {
  cloud.pages.set(undefined, { branches: [entry("b-z", "Zahir Pajaziti", "Prishtinë"), { branch: { name: "no id" } }], lastKey: { id: "b-z" } });
  cloud.pages.set(JSON.stringify({ id: "b-z" }), { branches: [entry("b-main", "MainBranch"), entry("b-a", "Arbëria", "")], lastKey: "p3" });
  cloud.pages.set(JSON.stringify("p3"), { branches: [entry("b-noname")], lastKey: null });
}

beforeEach(() => {
  cloud.pages.clear();
  cloud.asked = [];
});

describe("the branch list", () => {
  it("follows three pages, sorts by name and stores the list", async () => {
    threePages();
    const branches = await fetchBranches();
    expect(branches).toEqual([
      { branchID: "b-a", name: "Arbëria" },
      { branchID: "b-noname", name: "b-noname" },
      { branchID: "b-main", name: "MainBranch" },
      { branchID: "b-z", name: "Zahir Pajaziti", place: "Prishtinë" },
    ]);
    expect(cloud.asked).toEqual([undefined, '{"id":"b-z"}', '"p3"']);
    expect(JSON.parse(localStorage.getItem(BRANCHES_KEY)!)).toEqual(branches);
  });

  it.each([
    ["an error in the body", () => cloud.pages.set(undefined, { error: "Unauthorized" })],
    ["a failed request", () => cloud.pages.set(undefined, new Error("Network error"))],
    ["a cursor that repeats", () => cloud.pages.set(undefined, { branches: [entry("x")], lastKey: 1 }).set("1", { lastKey: 1 })],
  ])("falls back to the stored list on %s, with a warning", async (_, arrange) => {
    const native = installFakeNative();
    localStorage.setItem(BRANCHES_KEY, JSON.stringify([{ branchID: "b1", name: "Stored" }]));
    arrange();
    expect(await fetchBranches()).toEqual([{ branchID: "b1", name: "Stored" }]);
    await Promise.resolve();
    expect(native.logs.map((l) => [l.level, l.message.split(" | ")[0]])).toEqual([[4, "Branches unavailable"]]);
    native.uninstall();
    localStorage.setItem(BRANCHES_KEY, "{not json");
    expect(await fetchBranches()).toEqual([]);
  });
});

describe("the selected branch", () => {
  it("is stored, read, tested against and removed", () => {
    expect(belongsToSelectedBranch("b1")).toBe(true);
    saveSelectedBranch({ branchID: "b1", name: "One" });
    expect(readSelectedBranch()).toEqual({ branchID: "b1", name: "One" });
    expect(["b1", " b1 ", "b2", "", "no-branch", "NULL", null].map(belongsToSelectedBranch)).toEqual([
      true,
      true,
      false,
      true,
      true,
      true,
      true,
    ]);
    localStorage.setItem(BRANCHES_KEY, "[]");
    clearBranchStore();
    expect(localStorage.getItem(SELECTED_BRANCH_KEY)).toBeNull();
    expect(localStorage.getItem(BRANCHES_KEY)).toBeNull();
    localStorage.setItem(SELECTED_BRANCH_KEY, '"b1"');
    expect(readSelectedBranch()).toBeUndefined();
  });
});

describe("whether to choose a branch", () => {
  const two = () => cloud.pages.set(undefined, { branches: [entry("b1", "One", "Pejë"), entry("b2", "Two")] });

  it("never asks an account bound to a branch, and drops any stored choice", async () => {
    session.set({ attributes: { "custom:branchID": "b2" } });
    two();
    saveSelectedBranch({ branchID: "b1", name: "One" });
    expect(await resolveBranchChoice()).toEqual({ choose: false, branches: [] });
    expect(readSelectedBranch()).toBeUndefined();
    expect(cloud.asked).toEqual([]);
  });

  it.each([
    ["one branch", [entry("b1", "One")], { branchID: "b1", name: "One" }, false, undefined],
    ["a stored choice still listed", null, { branchID: "b1", name: "Old" }, false, { branchID: "b1", name: "One", place: "Pejë" }],
    ["a stored choice no longer listed", null, { branchID: "gone", name: "Gone" }, true, { branchID: "gone", name: "Gone" }],
    ["no stored choice", null, undefined, true, undefined],
  ])("with %s", async (_, branches, stored, choose, after) => {
    session.set({ attributes: { "custom:branchId": "no-branch" } });
    if (branches) cloud.pages.set(undefined, { branches } as BranchPage);
    else two();
    saveSelectedBranch(stored);
    const answer = await resolveBranchChoice();
    expect(answer.choose).toBe(choose);
    expect(answer.branches.map((b) => b.branchID)).toEqual(branches ? ["b1"] : ["b1", "b2"]);
    expect(readSelectedBranch()).toEqual(after);
  });
});
