import { afterEach, describe, expect, it } from "vitest";
import { installFakeCloud, type FakeCloud } from "../platform/cloud/testing";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import {
  clearAdminId,
  displayNameOf,
  getSessionUser,
  isManagerSession,
  isWorkerSession,
  managerAsEmployee,
  passwordAccepted,
  readAdminId,
  saveAdminId,
  verifyAccountPassword,
  type UserAttributes,
} from "./session";
import { installFakeSession, type FakeSession } from "./testing";

let session: FakeSession | undefined;
let cloud: FakeCloud | undefined;
let native: FakeNative | undefined;
afterEach(() => {
  session?.uninstall();
  cloud?.uninstall();
  native?.uninstall();
  session = cloud = native = undefined;
});

describe("displayNameOf", () => {
  it.each<[UserAttributes | undefined, string | undefined]>([
    [{ given_name: " Ana ", family_name: " Berisha ", name: "X" }, "Ana Berisha"],
    [{ family_name: "Berisha", name: "X" }, "Berisha"],
    [{ given_name: "  ", name: " Full Name ", nickname: "n" }, "Full Name"],
    [{ nickname: " nick ", preferred_username: "p" }, "nick"],
    [{ preferred_username: "pref", email: "a@b.c" }, "pref"],
    [{ email: "ana@shop.example" }, "ana"],
    [{ email: "no-at-sign" }, "no-at-sign"],
    [{}, undefined],
    [undefined, undefined],
  ])("%j → %j", (attributes, name) => expect(displayNameOf(attributes)).toBe(name));
});

describe("managerAsEmployee", () => {
  it.each<[string, UserAttributes, Partial<ReturnType<typeof managerAsEmployee>>]>([
    [
      "three-word name",
      { name: "Ana Maria Berisha", email: "ana@x.example", "custom:adminID": " biz " },
      { firstname: "Ana", lastname: "Maria Berisha", adminID: "biz", branchID: "no-branch", email: "ana@x.example", phone: null },
    ],
    [
      "given and family names win, adminId before adminID, branchId before branchID",
      { given_name: " G ", family_name: " F ", name: "N M", "custom:adminId": "a1", "custom:adminID": "a2", "custom:branchId": " b1 ", "custom:branchID": "b2", phone_number: "+383" },
      { firstname: "G", lastname: "F", adminID: "a1", branchID: "b1", phone: "+383", email: null },
    ],
    ["only an e-mail", { email: "cashier@x.example" }, { firstname: "cashier", lastname: "", adminID: "u-1" }],
    ["nothing", {}, { firstname: "Manager", lastname: "", adminID: "u-1", securityCode: 0, country: null }],
  ])("%s", (_name, attributes, expected) =>
    expect(managerAsEmployee("u-1", attributes)).toMatchObject({ employeeID: "u-1", managerID: "u-1", ...expected }),
  );
});

describe("groups", () => {
  it.each<[string[] | string | undefined, string[] | string | undefined, boolean]>([
    [["Managers"], undefined, true],
    ["Admins", undefined, true],
    [["Workers"], ["Admins"], false], // Admins only in the id token
    [undefined, undefined, false],
  ])("access %j, id %j: manager %s", async (accessGroups, idGroups, manager) => {
    session = installFakeSession({ accessGroups, idGroups });
    expect(await isManagerSession()).toBe(manager);
  });

  it.each<[string, string[] | string | undefined, string[] | string | undefined, unknown]>([
    ["", ["Workers"], ["Workers"], { isWorker: false }], // unset: nobody is a worker
    ["  ", ["Workers"], undefined, { isWorker: false }],
    ["Workers", undefined, "Workers", { isWorker: true }], // the id token counts
    ["Workers", ["Managers"], ["Admins"], { isWorker: false }],
  ])("worker group %j, access %j, id %j", async (group, accessGroups, idGroups, answer) => {
    session = installFakeSession({ accessGroups, idGroups });
    expect(await isWorkerSession(group)).toEqual(answer);
  });

  it("a failing directory is no manager and an error for the worker check", async () => {
    session = installFakeSession({ overrides: { fetchAuthSession: () => Promise.reject(new Error("down")) } });
    expect(await isManagerSession()).toBe(false);
    expect(await isWorkerSession("Workers")).toEqual({ error: "down" });
  });
});

describe("getSessionUser", () => {
  it("answers user and attributes, or an error when signed out or offline", async () => {
    session = installFakeSession({ userId: "sub-1", username: "sub-1", loginId: "a@b.c", attributes: { email: "a@b.c" } });
    expect(await getSessionUser()).toEqual({
      user: { userId: "sub-1", username: "sub-1", signInDetails: { loginId: "a@b.c", authFlowType: undefined } },
      attributes: { email: "a@b.c" },
    });
    session.set({ offline: true });
    expect(await getSessionUser()).toHaveProperty("error");
    session.set({ offline: false, signedIn: false });
    expect(await getSessionUser()).toHaveProperty("error");
  });
});

describe("the password check", () => {
  it.each<[string | undefined, boolean]>([
    ['{"loggedIn":true}', true],
    ['{"statusCode":200,"body":"{\\"loggedIn\\":true}"}', true],
    ['{"statusCode":200,"body":{"loggedIn":true}}', true],
    ['{"loggedIn":"true"}', false],
    ['{"statusCode":401,"body":"{\\"loggedIn\\":true}"}', false],
    ['{"statusCode":200,"body":"not json"}', false],
    ['{"loggedIn":false}', false],
    ["not json", false],
    ["", false],
    [undefined, false],
  ])("body %j accepted: %s", (body, accepted) => expect(passwordAccepted(body)).toBe(accepted));

  it("sends the account's e-mail and the password; a refusal is logged without the password", async () => {
    native = installFakeNative();
    session = installFakeSession({ username: "sub-1", attributes: { email: " boss@x.example ", preferred_username: "p" } });
    let answer = '{"loggedIn":true}';
    cloud = installFakeCloud({ CheckUserPassword: () => ({ checkUserPassword: { body: answer, __typename: "R" } }) });
    expect(await verifyAccountPassword("s3cret-pass")).toBe(true);
    expect(cloud.requests[0].variables).toEqual({ username: "boss@x.example", password: "s3cret-pass" });
    answer = '{"loggedIn":false}';
    expect(await verifyAccountPassword("s3cret-pass")).toBe(false);
    expect(native.logs.map((l) => l.message)).toEqual([
      'checkUserPassword rejected the password | {"username":"boss@x.example","body":"{\\"loggedIn\\":false}"}',
    ]);
    expect(await verifyAccountPassword("")).toBe(false);
    expect(cloud.requests).toHaveLength(2);
  });

  it("is false when the request fails, and logs why", async () => {
    native = installFakeNative();
    session = installFakeSession({ attributes: { email: "boss@x.example" } });
    cloud = installFakeCloud({
      CheckUserPassword: () => {
        throw new Error("Network error");
      },
    });
    expect(await verifyAccountPassword("pw")).toBe(false);
    expect(native.logs[0].message).toBe('verifyUserPasswordWithLambda threw (treated as failed login) | {"error":"Network error"}');
  });
});

describe("stored business id", () => {
  it.each<[string, string | undefined]>([
    [" biz-1 ", "biz-1"],
    ["   ", undefined],
  ])("saved %j reads %j", (saved, read) => {
    saveAdminId(saved);
    expect(readAdminId()).toBe(read);
    clearAdminId();
    expect(readAdminId()).toBeUndefined();
  });
});
