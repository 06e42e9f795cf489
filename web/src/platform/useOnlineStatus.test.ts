import { afterEach, describe, expect, it, vi } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { useOnlineStatus } from "./useOnlineStatus";

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

function fakeFetch() {
  const calls: { url: string; init?: RequestInit; settle: (ok: boolean) => void }[] = [];
  vi.stubGlobal(
    "fetch",
    (url: string, init?: RequestInit) =>
      new Promise((resolve, reject) => {
        calls.push({ url, init, settle: (ok) => (ok ? resolve(new Response(null, { status: 204 })) : reject(new TypeError("Failed to fetch"))) });
      }),
  );
  return calls;
}

const setBrowserOnline = (value: boolean) => vi.spyOn(navigator, "onLine", "get").mockReturnValue(value);

describe("useOnlineStatus", () => {
  it("starts from the browser's flag and probes once at once when online", async () => {
    setBrowserOnline(true);
    const calls = fakeFetch();
    const { result } = renderHook(() => useOnlineStatus("http://probe.test/p"));
    expect(result.current).toBe(true);
    expect(calls).toHaveLength(1);
    expect(calls[0].url).toBe("http://probe.test/p");
    expect(calls[0].init).toMatchObject({ cache: "no-store", mode: "no-cors" });
    await act(async () => calls[0].settle(false));
    expect(result.current).toBe(false);
  });

  it("offline at load: false and no probe until an online event, which a probe confirms", async () => {
    setBrowserOnline(false);
    const calls = fakeFetch();
    const { result } = renderHook(() => useOnlineStatus("http://probe.test/p"));
    expect(result.current).toBe(false);
    expect(calls).toHaveLength(0);
    act(() => void window.dispatchEvent(new Event("online")));
    expect(calls).toHaveLength(1);
    expect(result.current).toBe(false);
    await act(async () => calls[0].settle(true));
    await waitFor(() => expect(result.current).toBe(true));
    act(() => void window.dispatchEvent(new Event("offline")));
    expect(result.current).toBe(false);
  });

  it("a probe that answers after a later event is dropped: offline stays offline, the newest probe decides", async () => {
    setBrowserOnline(false);
    const calls = fakeFetch();
    const { result } = renderHook(() => useOnlineStatus("http://probe.test/p"));
    act(() => void window.dispatchEvent(new Event("online")));
    act(() => void window.dispatchEvent(new Event("offline")));
    await act(async () => calls[0].settle(true));
    expect(result.current).toBe(false);
    act(() => void window.dispatchEvent(new Event("online")));
    act(() => void window.dispatchEvent(new Event("online")));
    await act(async () => calls[2].settle(true));
    await act(async () => calls[1].settle(false));
    expect(result.current).toBe(true);
  });

  it("drops a probe that answers after the hook went out of use", async () => {
    setBrowserOnline(true);
    const calls = fakeFetch();
    const spy = vi.spyOn(console, "error");
    const { result, unmount } = renderHook(() => useOnlineStatus("http://probe.test/p"));
    unmount();
    await act(async () => calls[0].settle(false));
    expect(result.current).toBe(true);
    window.dispatchEvent(new Event("online"));
    expect(calls).toHaveLength(1);
    expect(spy).not.toHaveBeenCalled();
  });
});
