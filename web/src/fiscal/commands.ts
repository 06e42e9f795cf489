// The front end's one road to the native journal commands: every failure
// arrives as a CodedError whose code is the error text before its first colon.
import { invoke } from "../platform/native";
import { codedFromNative } from "./errors";
import type {
  CommittedReceipt,
  CreditNote,
  Duplicate,
  FiscalStatus,
  JournalTotals,
  Outbox,
  PreparedRegistration,
  Quote,
  ReceiptDetail,
  ReceiptSummary,
  RefundableLine,
  RefundDraft,
  SaleDraft,
  ServerKey,
} from "./types";

/** Calls a native command with its named arguments; a rejection becomes a CodedError. */
export async function invokeCommand<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch (rejection) {
    throw codedFromNative(rejection);
  }
}

export const fiscalStatus = (adminId: string) => invokeCommand<FiscalStatus>("fiscal_status", { adminId });

export const fiscalQuote = (draft: SaleDraft) => invokeCommand<Quote>("fiscal_quote", { draft });

export const fiscalCommitSale = (adminId: string, draft: SaleDraft) =>
  invokeCommand<CommittedReceipt>("fiscal_commit_sale", { adminId, draft });

/** Newest first; without a cursor from the end of the journal. */
export const fiscalListReceipts = (adminId: string, limit = 30, beforeSeq: number | null = null) =>
  invokeCommand<ReceiptSummary[]>("fiscal_list_receipts", { adminId, limit, beforeSeq });

export const fiscalGetReceipt = (adminId: string, seq: number) =>
  invokeCommand<ReceiptDetail>("fiscal_get_receipt", { adminId, seq });

export const fiscalRecordDuplicate = (adminId: string, seq: number) =>
  invokeCommand<Duplicate>("fiscal_record_duplicate", { adminId, seq });

export const fiscalRefundable = (adminId: string, seq: number) =>
  invokeCommand<RefundableLine[]>("fiscal_refundable", { adminId, seq });

export const fiscalCommitRefund = (adminId: string, draft: RefundDraft) =>
  invokeCommand<CreditNote>("fiscal_commit_refund", { adminId, draft });

export const fiscalTotals = (adminId: string, fromTs: string) =>
  invokeCommand<JournalTotals>("fiscal_totals", { adminId, fromTs });

export const fiscalOutboxNext = (adminId: string, limit = 25) => invokeCommand<Outbox>("fiscal_outbox_next", { adminId, limit });

/** Both texts exactly as the cloud gave them. */
export const fiscalApplyCheckpoint = (adminId: string, checkpoint: string, checkpointSig: string) =>
  invokeCommand<number>("fiscal_apply_checkpoint", { adminId, checkpoint, checkpointSig });

/** Used by registerTill only. */
export const fiscalPrepareRegistration = (adminId: string) =>
  invokeCommand<PreparedRegistration>("fiscal_prepare_registration", { adminId });

/** Used by registerTill only. */
export const fiscalCompleteRegistration = (adminId: string, registration: string, regSig: string, serverKey: ServerKey) =>
  invokeCommand<FiscalStatus>("fiscal_complete_registration", { adminId, registration, regSig, serverKey });
