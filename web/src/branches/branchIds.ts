/** A branch id that means "no branch": blank, "no-branch", or "null" in any case. */
export function isNoBranch(id: string | null | undefined): boolean {
  const text = id === null || id === undefined ? "" : String(id).trim();
  return text === "" || text === "no-branch" || text.toLowerCase() === "null";
}
