// The business's catalogue and staff, as the till loads them at login.
import { body } from '../lib/graphql.js';

const ofBusiness = (list, adminID) => (list ?? []).filter((r) => r && String(r.adminID ?? r.product?.adminID) === adminID);

export const operations = {
  getProductsWithItemsAndEmployees({ user, state }) {
    return body({
      products: ofBusiness(state.products, user.adminID),
      employees: ofBusiness(state.employees, user.adminID),
    });
  },

  // allBranches is accepted; the whole business's catalogue comes back either way.
  getProductsWithItems({ user, state }) {
    return body({ products: ofBusiness(state.products, user.adminID) });
  },
};
