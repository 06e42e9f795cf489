import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// A wait for what the page shows allows a loaded 2-core machine its time
// (the library's default of 1 s does not); a test that passes waits no longer.
configure({ asyncUtilTimeout: 10_000 });

// The web view has ResizeObserver, jsdom has not; the list boxes watch their button with it.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

afterEach(() => {
  cleanup();
  globalThis.localStorage?.clear();
});
