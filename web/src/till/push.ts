// The push channel: one socket per page through which the cloud announces
// catalogue changes and shifts closed from the dashboard. The id token goes
// in the address because the peer reads it there; the address is never logged.
import { cloudConfig } from "../platform/config";
import { belongsToSelectedBranch } from "../branches/db";
import type { ProductWithItems } from "../catalogue/db";
import { applyProductPush, type Dispatch, type PushMergeType } from "../catalogue/push";
import { identity } from "../identity/adapter";
import { closeShiftLocallyFromRemote, linkedCloudShiftId, reconcileShiftWithCloud } from "../shift";
import { logError, logInfo } from "../platform/log";

export const RECONNECT_MS = 2000;

interface PushMessage {
  type?: unknown;
  data?: { products?: ProductWithItems[]; shiftID?: unknown; profileID?: unknown } & Record<string, unknown>;
}

interface ChannelState {
  socket: WebSocket | null;
  reconnect: ReturnType<typeof setTimeout> | null;
  sub: string | undefined;
  connecting: boolean;
}

const channel: ChannelState = { socket: null, reconnect: null, sub: undefined, connecting: false };

const MERGES: PushMergeType[] = [
  "DELETED_PRODUCT",
  "EDITED_PRODUCT",
  "NEW_PRODUCT_ITEM",
  "EDITED_PRODUCT_ITEM",
  "DELETED_PRODUCT_ITEM",
];

/** Acts on one pushed text; a text that is not JSON throws (the page's rejection handler sees it). */
export async function handlePushMessage(dispatch: Dispatch, text: string, sub: string | undefined): Promise<void> {
  const message = JSON.parse(text) as PushMessage;
  const type = typeof message?.type === "string" ? message.type : "";
  const data = message?.data ?? {};
  if (type === "SHIFT_CLOSED") {
    const linked = await linkedCloudShiftId();
    const mine = linked ? linked === String(data.shiftID ?? "") : sub !== undefined && data.profileID === sub;
    if (mine) await closeShiftLocallyFromRemote(data);
    return;
  }
  const products = Array.isArray(data.products) ? data.products : [];
  if (type === "NEW_PRODUCT") {
    void logInfo("new product received", products);
    const kept = products.filter((r) => belongsToSelectedBranch(r?.product?.branchID));
    if (kept.length > 0) await applyProductPush.NEW_PRODUCT(dispatch, kept);
    return;
  }
  if ((MERGES as string[]).includes(type)) await applyProductPush[type as PushMergeType](dispatch, products);
}

async function idToken(): Promise<{ token: string; sub: string | undefined } | undefined> {
  const session = await identity().fetchAuthSession();
  const id = session.tokens?.idToken;
  if (!id) return undefined;
  const sub = id.payload?.sub;
  return { token: id.toString(), sub: typeof sub === "string" ? sub : undefined };
}

function scheduleReconnect(dispatch: Dispatch) {
  if (channel.reconnect) clearTimeout(channel.reconnect);
  channel.reconnect = setTimeout(() => {
    channel.reconnect = null;
    void connectPushChannel(dispatch);
  }, RECONNECT_MS);
}

/** Opens the page's push socket unless one is open or opening; it reconnects 2 s after every close. */
export async function connectPushChannel(dispatch: Dispatch): Promise<void> {
  const open = channel.socket;
  if (channel.connecting) return;
  if (open && (open.readyState === WebSocket.OPEN || open.readyState === WebSocket.CONNECTING)) return;
  channel.connecting = true;
  let socket: WebSocket;
  try {
    const session = await idToken();
    if (!session) throw new Error("no id token");
    channel.sub = session.sub;
    socket = new WebSocket(`${cloudConfig.pushUrl}?token=${encodeURIComponent(session.token)}`);
  } catch (error) {
    void logError("error on websocket", { reason: error instanceof Error ? error.message : String(error) });
    scheduleReconnect(dispatch);
    return;
  } finally {
    channel.connecting = false;
  }
  channel.socket = socket;
  socket.onopen = () => {
    void logInfo("connected to websocket");
    if (channel.reconnect) {
      clearTimeout(channel.reconnect);
      channel.reconnect = null;
    }
    void reconcileShiftWithCloud();
  };
  socket.onmessage = (event: MessageEvent) => {
    void handlePushMessage(dispatch, String(event.data), channel.sub);
  };
  socket.onclose = () => {
    if (channel.socket === socket) channel.socket = null;
    scheduleReconnect(dispatch);
  };
  socket.onerror = (event: Event) => {
    // The event, not the socket's address: that holds the token.
    void logError("error on websocket", { type: event.type });
    socket.close();
  };
}

/** Tests only: forgets the socket and any pending reconnection. */
export function resetPushChannelForTests(): void {
  if (channel.reconnect) clearTimeout(channel.reconnect);
  const socket = channel.socket;
  channel.socket = null;
  channel.reconnect = null;
  channel.connecting = false;
  if (socket) {
    socket.onclose = null;
    socket.close();
  }
}
