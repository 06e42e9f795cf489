// Sales of a till that is not fiscally registered: online sales, sales a
// manager approved, and the offline queue's batch upload. Every clientSaleId
// is remembered, so a sale sent twice is registered once and answered again.
import { body, GraphQLFailure } from '../lib/graphql.js';
import { poolNameOf, verifierMatches } from '../lib/srp.js';
import { markUnitsSold } from '../lib/stock.js';

const SALE_INPUT_FIELDS = new Set([
  'productID', 'productName', 'categoryID', 'barcode', 'productItem', 'quantity',
  'itemPrice', 'total', 'discount', 'discountPrice', 'soldAt',
]);
const UPLOAD_RECORD_FIELDS = new Set([
  'id', 'sales', 'date', 'amountPaid', 'amountGiven', 'storeDebt', 'clientName', 'selectedClient',
  'paymentMethod', 'cashAmount', 'cardAmount', 'clientSaleId', 'branchID',
]);

function cents(v) {
  const n = Number(v);
  return Number.isFinite(n) ? Math.floor(Number(`${n}e2`) + 0.5) : 0;
}

// A sale input must be exactly the SaleInput type: a stray field is refused as
// the hosted schema refuses it.
function checkSaleInputs(sales) {
  if (!Array.isArray(sales) || sales.length === 0) throw new GraphQLFailure("Variable 'sales' must be a non-empty list", 'ValidationError');
  for (const line of sales) {
    if (!line || typeof line !== 'object') throw new GraphQLFailure("Variable 'sales' has an invalid value", 'ValidationError');
    for (const key of Object.keys(line))
      if (!SALE_INPUT_FIELDS.has(key))
        throw new GraphQLFailure(`Variable 'sales' has an invalid value: field '${key}' is not defined for input object type 'SaleInput'`, 'ValidationError');
  }
}

// VAT of each line from the catalogue's rate (custom items: the default rate),
// split per rate from the VAT-inclusive totals.
function vatOf(state, sales) {
  const byId = new Map((state.products ?? []).map((p) => [p.product.productID, p.product]));
  const defaultBp = state.taxProfile?.defaultVatBp ?? 0;
  const lines = sales.map((s) => byId.get(s.productID)?.vatRateBp ?? defaultBp);
  const perRate = new Map();
  sales.forEach((s, i) => perRate.set(lines[i], (perRate.get(lines[i]) ?? 0) + cents(s.total)));
  const rates = [...perRate.entries()]
    .sort((a, b) => a[0] - b[0])
    .map(([rateBp, ttc]) => {
      const base = Math.floor((ttc * 10000 * 2 + (10000 + rateBp)) / (2 * (10000 + rateBp)));
      return { rateBp, base, vat: ttc - base };
    });
  const ht = rates.reduce((s, r) => s + r.base, 0);
  const tva = rates.reduce((s, r) => s + r.vat, 0);
  return { ht, tva, rates, lines };
}

function register(state, cloud, user, sale) {
  state.sales ??= [];
  const id = typeof sale.clientSaleId === 'string' ? sale.clientSaleId.trim() : '';
  if (id) {
    const known = state.sales.find((s) => s.clientSaleId === id && s.adminID === user.adminID);
    if (known) {
      known.duplicates = (known.duplicates ?? 0) + 1;
      cloud.changed();
      return known;
    }
  }
  const receiptNo = String((state.sales.filter((s) => s.adminID === user.adminID).length + 1)).padStart(6, '0');
  const record = {
    receiptNo,
    adminID: user.adminID,
    sub: user.sub,
    clientSaleId: id || null,
    date: sale.date ?? new Date().toISOString(),
    sales: sale.sales,
    amountPaid: sale.amountPaid ?? null,
    amountGiven: sale.amountGiven ?? null,
    storeDebt: Boolean(sale.storeDebt),
    clientName: sale.clientName ?? '',
    selectedClient: sale.selectedClient ?? '',
    paymentMethod: sale.paymentMethod ?? 'CASH',
    cashAmount: sale.cashAmount ?? null,
    cardAmount: sale.cardAmount ?? null,
    branchID: sale.branchID ?? null,
    approvedBy: sale.approvedBy ?? null,
    offline: Boolean(sale.offline),
    vat: vatOf(state, sale.sales),
    duplicates: 0,
  };
  state.sales.push(record);
  cloud.changed();
  const sold = (sale.sales ?? []).map((line, i) => ({ item: line?.productItem, saleID: `${receiptNo}:${i}`, soldAt: line?.soldAt ?? record.date }));
  markUnitsSold(state, cloud, user.adminID, sold);
  return record;
}

function answer(record, extra = {}) {
  return body({ success: true, receiptNo: record.receiptNo, vat: record.vat, rounding: 0, ...extra });
}

function managerOf(state, cloud, user, username, password) {
  const name = typeof username === 'string' ? username.trim() : '';
  const target = name ? cloud.directory.findUser(name) : null;
  if (!target || target.enabled === false || typeof password !== 'string' || !password) return { error: 'InvalidCredentials' };
  const business = String(target.attributes['custom:adminID'] ?? target.username).trim();
  if (business !== user.adminID) return { error: 'InvalidCredentials' };
  if (!verifierMatches(poolNameOf(state.directory.userPoolId), target.username, password, target.salt, target.verifier))
    return { error: 'InvalidCredentials' };
  const groups = target.groups ?? [];
  if (!groups.includes('Admins') && !groups.includes('Managers')) return { error: 'NoPermission' };
  return { manager: target };
}

async function journalUpload(ctx, parsed) {
  let mod = null;
  try {
    mod = await import('./journal.js');
  } catch {
    mod = null;
  }
  if (!mod?.journalUpload) return body({ success: false, error: 'UnsupportedUpload' });
  return mod.journalUpload(ctx, parsed);
}

export const operations = {
  registerSales({ args, user, state, cloud }) {
    checkSaleInputs(args.sales);
    return answer(register(state, cloud, user, args));
  },

  // The password is checked here and never kept.
  saveSalesWithPassword({ args, user, state, cloud }) {
    checkSaleInputs(args.sales);
    const check = managerOf(state, cloud, user, args.username, args.password);
    if (check.error) return body({ success: false, error: check.error, message: check.error });
    const { username: _u, password: _p, ...sale } = args;
    const record = register(state, cloud, user, { ...sale, approvedBy: check.manager.attributes.email ?? check.manager.username });
    return answer(record, { type: sale.storeDebt ? 'DEBT' : 'DISCOUNT' });
  },

  checkManagerPassword({ args, user, state, cloud }) {
    const check = managerOf(state, cloud, user, args.username, args.password);
    return body(check.error ? { success: false, message: check.error } : { success: true });
  },

  getClientsByName({ args, user, state }) {
    const needle = typeof args.clientName === 'string' ? args.clientName.trim().toLowerCase() : '';
    const clients = (state.clients ?? [])
      .filter((c) => c.adminID === user.adminID)
      .filter((c) => !needle || String(c.name ?? '').toLowerCase().includes(needle))
      .map((c) => ({ ...c, businessName: c.businessName ?? c.name, ownerName: c.ownerName ?? `${c.firstname ?? ''} ${c.lastname ?? ''}`.trim() }));
    return body({ clients });
  },

  // The offline queue sends a list of sales; a registered till sends its
  // journal ({v: 2, ...}) through the same mutation.
  async registerOfflineSales(ctx) {
    const { args, user, state, cloud } = ctx;
    let parsed;
    try {
      parsed = JSON.parse(String(args.salesList ?? ''));
    } catch {
      return body({ success: false, error: 'InvalidSalesList' });
    }
    if (!Array.isArray(parsed)) return journalUpload(ctx, parsed);
    if (parsed.length === 0) return body({ success: false, error: 'NoSales' });
    const results = parsed.map((record) => {
      const id = record?.id;
      try {
        if (!record || typeof record !== 'object') throw new Error('not a record');
        for (const key of Object.keys(record)) if (!UPLOAD_RECORD_FIELDS.has(key)) throw new Error(`stray field ${key}`);
        checkSaleInputs(record.sales);
        register(state, cloud, user, { ...record, offline: true });
        return { id, success: true };
      } catch {
        return { id, success: false };
      }
    });
    return body({ success: results.some((r) => r.success), results });
  },
};
