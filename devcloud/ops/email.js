// sendEmail: a message from the till to the business's support (printer
// diagnostics). Nothing is mailed here; each accepted message is kept in the
// state's `emails` list, which tests read through /__control/state.
import { body } from '../lib/graphql.js';

const MAX_MESSAGE = 64 * 1024;
const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const operations = {
  sendEmail({ args, user, state, cloud }) {
    const text = (v) => (typeof v === 'string' ? v.trim() : '');
    const email = text(args.email);
    const name = text(args.name);
    const message = typeof args.message === 'string' ? args.message : '';
    if (!email || !name || !message.trim()) return body({ success: false, error: 'MissingFields' });
    if (!ADDRESS.test(email)) return body({ success: false, error: 'InvalidEmail' });
    if (message.length > MAX_MESSAGE) return body({ success: false, error: 'MessageTooLong' });
    state.emails ??= [];
    state.emails.push({ ts: new Date().toISOString(), sub: user.sub, adminID: user.adminID, email, name, message });
    cloud.changed();
    return body({ success: true, error: null });
  },
};
