// Older builds kept their data in an IndexedDB database of the web view.
const LEGACY_NAME = "marluneSalesDB";

/** Deletes the old IndexedDB database; any failure is ignored. */
export function deleteLegacyBrowserDatabase(): Promise<void> {
  return new Promise((resolve) => {
    try {
      const idb = globalThis.indexedDB;
      if (!idb) return resolve();
      const request = idb.deleteDatabase(LEGACY_NAME);
      request.onsuccess = () => resolve();
      request.onerror = () => resolve();
      // Another tab holding it open: the deletion finishes later on its own.
      request.onblocked = () => resolve();
    } catch {
      resolve();
    }
  });
}
