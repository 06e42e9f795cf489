// Past sales of a product (from the cloud-road sales this cloud registered)
// and product returns against them, each issuing a credit note.
import { body, GraphQLFailure } from '../lib/graphql.js';

const RETURN_TYPES = new Set(['CUSTOMER_RETURN', 'SUPPLIER_RETURN']);
const REASONS = new Set(['DAMAGED', 'EXPIRED', 'WRONG_PRODUCT', 'DEFECTIVE', 'OTHER']);
const STOCK_ACTIONS = new Set(['RESTOCK', 'REMOVE_FROM_STOCK', 'WRITE_OFF']);

function soldLines(state, user, productID) {
  const out = [];
  for (const sale of state.sales ?? []) {
    if (sale.adminID !== user.adminID) continue;
    sale.sales.forEach((line, i) => {
      if (line.productID === productID)
        out.push({ saleID: `${sale.receiptNo}:${i}`, soldAt: line.soldAt ?? sale.date, quantity: line.quantity, total: line.total, productName: line.productName });
    });
  }
  return out;
}

export const operations = {
  getSalesByProductID({ args, user, state }) {
    const productID = String(args.productID ?? '');
    const limit = Math.max(1, Math.min(200, Number.parseInt(String(args.limit ?? '50'), 10) || 50));
    return body({ sales: soldLines(state, user, productID).reverse().slice(0, limit) });
  },

  createNewProductReturn({ args, user, state, cloud }) {
    let input;
    try {
      input = JSON.parse(String(args.input ?? ''));
    } catch {
      throw new GraphQLFailure("Variable 'input' must be JSON text", 'ValidationError');
    }
    const quantity = Number(input?.quantity);
    if (!input?.productID || !Number.isInteger(quantity) || quantity <= 0) return body({ error: 'MissingFields' });
    if (!RETURN_TYPES.has(input.returnType) || !REASONS.has(input.reason) || !STOCK_ACTIONS.has(input.stockAction))
      return body({ error: 'MissingFields' });
    let creditNote = null;
    if (input.saleID) {
      const line = soldLines(state, user, input.productID).find((l) => l.saleID === input.saleID);
      if (!line) return body({ error: 'SaleNotFound' });
      const unit = Number(line.total) / Number(line.quantity || 1);
      state.creditNotes ??= [];
      creditNote = { number: `CN-${String(state.creditNotes.length + 1).padStart(6, '0')}`, amount: Math.round(unit * quantity * 100), productID: input.productID, quantity };
      state.creditNotes.push({ ...creditNote, adminID: user.adminID });
    }
    state.productReturns ??= [];
    state.productReturns.push({ ...input, adminID: user.adminID, createdAt: new Date().toISOString() });
    cloud.changed();
    return body(creditNote ? { creditNote } : { success: true });
  },
};
