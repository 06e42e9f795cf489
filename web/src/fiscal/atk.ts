// The tax-authority link's seven commands, with the same error conversion as
// the journal commands.
import { invokeCommand } from "./commands";
import type { AtkReceipt } from "./types";


export interface AtkSettingsInput {
  location: string;
  zeroGroup?: string | null;
  unit?: string | null;
  itemType?: string | null;
}

export interface AtkOnboardInput extends AtkSettingsInput {
  env: string;
  businessId: number;
  branchId: number;
  posId: number;
  applicationId: number;
  fiscalizationNo: string;
}

export interface AtkStatus {
  onboarded: boolean;
  env?: string;
  businessId?: number;
  branchId?: number;
  posId?: number;
  applicationId?: number;
  businessName?: string;
  location?: string;
  zeroGroup?: string;
  unit?: string;
  itemType?: string;
  sefId: string | null;
  pending: number;
  rejected: number;
  lastError: string | null;
}

export interface AtkLogRow {
  ts: string;
  event: string;
  couponId: number | null;
  total: number | null;
  detail: string | null;
}

export interface SendResult {
  sent: number;
  rejectedNow: number;
  pending: number;
  rejected: number;
  offline: boolean;
  busy: boolean;
}

/** A send round takes at most this many coupons. */
export const ATK_SEND_MAX = 50;

export const fiscalAtkStatus = (adminId: string) => invokeCommand<AtkStatus>("fiscal_atk_status", { adminId });

export const fiscalAtkOnboard = (adminId: string, input: AtkOnboardInput) =>
  invokeCommand<AtkStatus>("fiscal_atk_onboard", { adminId, input });

export const fiscalAtkUpdateSettings = (adminId: string, input: AtkSettingsInput) =>
  invokeCommand<AtkStatus>("fiscal_atk_update_settings", { adminId, input });

export const fiscalAtkCoupon = (adminId: string, seq: number) =>
  invokeCommand<AtkReceipt | null>("fiscal_atk_coupon", { adminId, seq });

export const fiscalAtkCoupons = (adminId: string, limit = 50, openOnly = false) =>
  invokeCommand<AtkReceipt[]>("fiscal_atk_coupons", { adminId, limit, openOnly });

export const fiscalAtkLog = (adminId: string, limit = 500) => invokeCommand<AtkLogRow[]>("fiscal_atk_log", { adminId, limit });

export const fiscalAtkSendPending = (adminId: string, retryRejected = false) =>
  invokeCommand<SendResult>("fiscal_atk_send_pending", { adminId, max: ATK_SEND_MAX, retryRejected });
