import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeNative, type FakeNative } from "../platform/native/testing";
import { cacheBusinessDetails, clearBusinessDetails, readBusinessDetails } from "../business/db";
import { resetLocalDatabaseForTests, withDatabase } from "../platform/db/database";
import { deleteLegacyBrowserDatabase } from "../platform/db/legacy";
import { clearEmployees, readEmployees, replaceEmployees, saveEmployees, type Employee } from "./db";

let fake: FakeNative;

beforeEach(() => {
  resetLocalDatabaseForTests();
  fake = installFakeNative({ ensure_db_file: () => "/data/marlune_sales.db", get_db_key: () => "01".repeat(32) });
});

afterEach(() => {
  vi.restoreAllMocks();
  fake.uninstall();
});

const employee = (employeeID: string, securityCode: number, more: Partial<Employee> = {}): Employee => ({
  employeeID,
  managerID: "m1",
  adminID: "biz-1",
  branchID: "b1",
  firstname: "Ana",
  lastname: "Krasniqi",
  phone: null,
  country: null,
  city: null,
  address: null,
  email: null,
  securityCode,
  ...more,
});

describe("the staff cache", () => {
  it("saves, reads and replaces employees; missing contact fields are NULL", async () => {
    // The cloud may leave the contact fields out altogether.
    const bare: Partial<Employee> = employee("e2", 54321);
    delete bare.phone;
    delete bare.email;
    await saveEmployees([employee("e1", 12345, { email: "ana@example.test" }), bare as Employee]);
    expect(await readEmployees()).toEqual([
      expect.objectContaining({ employeeID: "e1", securityCode: 12345, email: "ana@example.test", phone: null }),
      expect.objectContaining({ employeeID: "e2", securityCode: 54321, email: null }),
    ]);
    await replaceEmployees([employee("e3", 11111)]);
    expect((await readEmployees()).map((e) => e.employeeID)).toEqual(["e3"]);
    await clearEmployees();
    expect(await readEmployees()).toEqual([]);
  });

  it("keeps the stored staff when a save or replace fails midway", async () => {
    await saveEmployees([employee("e1", 12345)]);
    const broken = { ...employee("e9", 99999), firstname: null } as unknown as Employee;
    await expect(saveEmployees([employee("e2", 22222), broken])).rejects.toMatch(/NOT NULL/);
    await expect(replaceEmployees([employee("e2", 22222), broken])).rejects.toMatch(/NOT NULL/);
    expect((await readEmployees()).map((e) => e.employeeID)).toEqual(["e1"]);
  });

  it("answers an empty list and logs when the staff cannot be read", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await withDatabase((db) => db.execute("DROP TABLE employees"));
    expect(await readEmployees()).toEqual([]);
    expect(fake.logs.map((l) => [l.level, l.message.split(" | ")[0]])).toEqual([
      [3, "getting all employees"],
      [5, "Failed to get all employees"],
    ]);
  });
});

describe("the business cache", () => {
  const cloud = {
    adminID: "biz-1",
    businessName: "Kafe Dardania",
    businessOwner: "Ana Krasniqi",
    businessID: "810000001",
    accountOwner: "",
    businessPhone: "+383 44 000 000",
    businessEmail: "kafe@example.test",
    businessAddress: "Rr. Nënë Tereza 1",
    IBAN: "XK051212012345678906",
    swiftCode: "RBKOXKPR",
    bankName: "Bank",
    logo: "logo.png",
  };

  it("keeps one row mapped from the cloud record, an empty value stored as NULL", async () => {
    await cacheBusinessDetails({ ...cloud, businessName: "Old name" });
    const row = await cacheBusinessDetails(cloud);
    expect(row).toEqual({
      businessID: "810000001",
      name: "Kafe Dardania",
      email: "kafe@example.test",
      address: "Rr. Nënë Tereza 1",
      phone: "+383 44 000 000",
      businessOwner: "Ana Krasniqi",
      country: null,
      city: null,
      bankName: "Bank",
      accountOwner: null,
      IBAN: "XK051212012345678906",
      swiftCode: "RBKOXKPR",
      zipCode: null,
    });
    expect(await readBusinessDetails()).toEqual([row]);
    expect((await cacheBusinessDetails({})).businessID).toBe("");
    await clearBusinessDetails();
    expect(await readBusinessDetails()).toEqual([]);
  });

  it("answers the row even when the write fails, keeping the old row", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    await cacheBusinessDetails(cloud);
    await withDatabase((db) =>
      db.execute("CREATE TRIGGER refuse BEFORE INSERT ON business_details BEGIN SELECT RAISE(ABORT, 'refused'); END"),
    );
    const row = await cacheBusinessDetails({ ...cloud, businessName: "New name" });
    expect(row.name).toBe("New name");
    expect((await readBusinessDetails()).map((r) => r.name)).toEqual(["Kafe Dardania"]);
    expect(errors).toHaveBeenCalledWith("Failed to cache business details locally", "refused");
  });
});

describe("the legacy browser database", () => {
  it.each([
    ["success", (r: IDBOpenDBRequest) => r.onsuccess?.(new Event("success"))],
    ["error", (r: IDBOpenDBRequest) => r.onerror?.(new Event("error"))],
    ["blocked", (r: IDBOpenDBRequest) => r.onblocked?.(new Event("blocked") as IDBVersionChangeEvent)],
  ])("is deleted by name and settles on %s", async (_, settle) => {
    const request = {} as IDBOpenDBRequest;
    const deleteDatabase = vi.fn(() => {
      queueMicrotask(() => settle(request));
      return request;
    });
    vi.stubGlobal("indexedDB", { deleteDatabase });
    await deleteLegacyBrowserDatabase();
    expect(deleteDatabase).toHaveBeenCalledWith("marluneSalesDB");
    vi.unstubAllGlobals();
  });

  it("ignores a missing or throwing IndexedDB", async () => {
    vi.stubGlobal("indexedDB", undefined);
    await deleteLegacyBrowserDatabase();
    vi.stubGlobal("indexedDB", { deleteDatabase: () => { throw new Error("SecurityError"); } });
    await deleteLegacyBrowserDatabase();
    vi.unstubAllGlobals();
  });
});
