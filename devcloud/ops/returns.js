// Past sales of a product (from the cloud-road sales this cloud registered)
// and product returns against them, each issuing a credit note.
import { body, GraphQLFailure } from '../lib/graphql.js';

const RETURN_TYPES = new Set(['CUSTOMER_RETURN', 'SUPPLIER_RETURN']);
const REASONS = new Set(['DAMAGED', 'EXPIRED', 'WRONG_PRODUCT', 'DEFECTIVE', 'OTHER']);
const STOCK_ACTIONS = new Set(['RESTOCK', 'REMOVE_FROM_STOCK', 'WRITE_OFF']);

const cents = (v) => Math.round(Number(v) * 100) || 0;

// What earlier returns took from one sold line.
function returnedOf(state, user, saleID) {
  return (state.productReturns ?? [])
    .filter((r) => r.adminID === user.adminID && r.saleID === saleID)
    .reduce((sum, r) => sum + Number(r.quantity), 0);
}

function soldLines(state, user, productID) {
  const out = [];
  for (const sale of state.sales ?? []) {
    if (sale.adminID !== user.adminID) continue;
    sale.sales.forEach((line, i) => {
      if (line.productID !== productID) return;
      const saleID = `${sale.receiptNo}:${i}`;
      out.push({
        saleID,
        soldAt: line.soldAt ?? sale.date,
        quantity: line.quantity,
        returnedQuantity: returnedOf(state, user, saleID),
        total: line.total,
        productName: line.productName,
      });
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
      const sold = Number(line.quantity) || 0;
      if (quantity > sold - line.returnedQuantity) return body({ error: 'ReturnExceedsSale' });
      // The line's total shared by what was returned so far: the credit notes of one line add up to its total.
      const share = (q) => Math.round((cents(line.total) * q) / sold);
      const amount = share(line.returnedQuantity + quantity) - share(line.returnedQuantity);
      state.creditNotes ??= [];
      creditNote = { number: `CN-${String(state.creditNotes.length + 1).padStart(6, '0')}`, amount, productID: input.productID, quantity };
      state.creditNotes.push({ ...creditNote, adminID: user.adminID });
    }
    state.productReturns ??= [];
    state.productReturns.push({ ...input, adminID: user.adminID, createdAt: new Date().toISOString() });
    cloud.changed();
    return body(creditNote ? { creditNote } : { success: true });
  },
};
