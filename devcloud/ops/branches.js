// The business's branches, a page at a time: `lastKey` is the JSON text of
// the previous page's cursor, as the back end's own paging hands it out.
import { body } from '../lib/graphql.js';

const MAX_LIMIT = 100;

export const operations = {
  getBranches({ args, user, state }) {
    const limit = args.limit ?? MAX_LIMIT;
    if (!Number.isInteger(limit) || limit < 1 || limit > MAX_LIMIT)
      return body({ error: `limit must be a whole number from 1 to ${MAX_LIMIT}` });
    let after = null;
    if (args.lastKey !== undefined && args.lastKey !== null) {
      let cursor;
      try {
        cursor = JSON.parse(String(args.lastKey));
      } catch {
        cursor = null;
      }
      if (!cursor || typeof cursor.branchID !== 'string') return body({ error: 'lastKey is not a cursor of this list' });
      after = cursor.branchID;
    }
    const all = (state.branches ?? [])
      .filter((b) => b && String(b.adminID) === user.adminID)
      .sort((a, b) => (a.branchID < b.branchID ? -1 : a.branchID > b.branchID ? 1 : 0));
    const rest = after === null ? all : all.filter((b) => b.branchID > after);
    const page = rest.slice(0, limit);
    const answer = { branches: page.map((branch) => ({ branch })) };
    if (rest.length > limit) answer.lastKey = { branchID: page[page.length - 1].branchID };
    return body(answer);
  },
};
