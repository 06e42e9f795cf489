// The tax-authority link of this till: onboarding with ATK, the coupon
// settings, the open coupons, manual send rounds and the event log. Every
// change and send needs a manager's approval first (a PIN session runs in the
// business account's session, so its groups cannot tell a cashier from a
// manager); without it the panel only shows and copies.
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import {
  fiscalAtkCoupons,
  fiscalAtkLog,
  fiscalAtkOnboard,
  fiscalAtkSendPending,
  fiscalAtkStatus,
  fiscalAtkUpdateSettings,
  type AtkLogRow,
  type AtkSettingsInput,
  type AtkStatus,
} from "../fiscal/atk";
import { verifyManagerPassword } from "../fiscal/cloud";
import type { AtkReceipt } from "../fiscal/types";
import { CodedError } from "../fiscal/errors";
import { ApprovalPasswordDialog, type ApprovalAnswer } from "../identity/ApprovalPasswordDialog";
import { ActionButton, ErrorBox, SuccessBox, TextField } from "../platform/ui";
import { centsText as money } from "../platform/money";

type T = (key: string, options?: Record<string, unknown>) => string;

export const ATK_UNITS = [
  "CP", "EA", "KGN", "KGB", "GRM", "TN", "LTR", "LM", "MTS", "MTV", "KMT", "PAL", "XBX", "PK", "SET", "HUR",
  "MIN", "SEC", "DAY", "MON", "ANN", "DP", "OP", "PRD", "UDH", "KWH", "M4", "MSK", "NFJ", "NFQ", "PRQ",
] as const;
export const ATK_ITEM_TYPES = ["TT", "AU", "UR", "PJA", "PAL", "DUH", "PP", "MPM", "VM", "KO", "PE", "PS", "BM", "MN", "ST"] as const;
const PANEL_COUPONS = 20;
const LOG_COPY_ROWS = 5000;

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The cashier's text for a failure of the panel. */
export function atkErrorText(error: unknown, t: T): string {
  if (!(error instanceof CodedError)) return `${t("WentWrong")} (${messageOf(error)})`;
  const colon = error.message.indexOf(":");
  const detail = (colon < 0 ? error.message : error.message.slice(colon + 1)).trim();
  switch (error.code) {
    case "ATK_OFFLINE":
      return t("AtkErrorOffline");
    case "ATK_VERIFY":
      return t("AtkErrorVerify", { detail });
    case "ATK_SIGN":
      return t("AtkErrorSign", { detail });
    case "ATK_PENDING":
      return t("AtkErrorPending");
    case "VALIDATION":
      return t("AtkErrorFields");
    default:
      return `${t("WentWrong")} (${error.message})`;
  }
}

/** The event log as comma-separated text, newest first as received; no line feed at the end. */
export function atkLogCsv(rows: AtkLogRow[]): string {
  const lines = rows.map((r) =>
    [
      r.ts,
      r.event,
      r.couponId === null || r.couponId === undefined ? "" : String(r.couponId),
      r.total === null || r.total === undefined ? "" : money(r.total),
      `"${(r.detail ?? "").replace(/"/g, '""')}"`,
    ].join(","),
  );
  return ["time,event,coupon,total,detail", ...lines].join("\n");
}

interface Form {
  env: string;
  nui: string;
  fiscalizationNo: string;
  unitNumber: string;
  posNumber: string;
  applicationId: string;
  location: string;
  zeroGroup: string;
  unit: string;
  itemType: string;
}

const EMPTY_FORM: Form = {
  env: "TEST",
  nui: "",
  fiscalizationNo: "",
  unitNumber: "",
  posNumber: "",
  applicationId: "",
  location: "",
  zeroGroup: "C",
  unit: "CP",
  itemType: "TT",
};

const digits = (v: string) => v.replace(/\D/g, "");
const numberText = (n: number | undefined) => (n === undefined || n === null ? "" : String(n));

function settingsInput(f: Form): AtkSettingsInput {
  return { location: f.location.trim(), zeroGroup: f.zeroGroup, unit: f.unit, itemType: f.itemType.trim().toUpperCase() };
}

type Action = () => Promise<void>;

export function TaxAuthorityPanel({ adminId, offerOnboarding }: { adminId: string; offerOnboarding: boolean }) {
  const { t } = useTranslation();
  const [status, setStatus] = useState<AtkStatus | undefined>();
  const [coupons, setCoupons] = useState<AtkReceipt[]>([]);
  const [again, setAgain] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [form, setForm] = useState<Form>(EMPTY_FORM);
  const [approved, setApproved] = useState(false);
  const [awaiting, setAwaiting] = useState<Action | null>(null);
  // Answers for another business or after the panel went away are dropped.
  const current = useRef({ adminId, alive: true });
  useEffect(() => {
    const c = current.current;
    c.alive = true;
    return () => {
      c.alive = false;
    };
  }, []);
  useEffect(() => {
    current.current.adminId = adminId;
  }, [adminId]);
  // Another business starts afresh.
  const [shownAdminId, setShownAdminId] = useState(adminId);
  if (shownAdminId !== adminId) {
    setShownAdminId(adminId);
    setStatus(undefined);
    setCoupons([]);
    setAgain(false);
  }
  const live = useCallback((id: string) => current.current.alive && current.current.adminId === id, []);

  const set = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));

  const applyStatus = useCallback(
    async (id: string, s: AtkStatus) => {
      if (!live(id)) return;
      setStatus(s);
      if (!s.onboarded) return;
      setForm((f) => ({
        ...f,
        env: s.env || "TEST",
        nui: numberText(s.businessId),
        unitNumber: numberText(s.branchId),
        posNumber: numberText(s.posId),
        applicationId: numberText(s.applicationId),
        location: s.location ?? "",
        zeroGroup: s.zeroGroup || "C",
        unit: s.unit || "CP",
        itemType: s.itemType || "TT",
      }));
      let open: AtkReceipt[];
      try {
        open = await fiscalAtkCoupons(id, PANEL_COUPONS, true);
      } catch {
        open = [];
      }
      if (live(id)) setCoupons(open);
    },
    [live],
  );

  const act = useCallback(
    async (work: (id: string) => Promise<void>) => {
      const id = adminId;
      setError("");
      setNotice("");
      setBusy(true);
      try {
        await work(id);
      } catch (e) {
        if (live(id)) setError(atkErrorText(e, t));
      } finally {
        if (live(id)) setBusy(false);
      }
    },
    [adminId, live, t],
  );

  // Load: nothing is shown until the status is in, so no busy state here.
  useEffect(() => {
    const id = adminId;
    void (async () => {
      try {
        await applyStatus(id, await fiscalAtkStatus(id));
      } catch (e) {
        if (live(id)) setError(atkErrorText(e, t));
      }
    })();
  }, [adminId, applyStatus, live, t]);

  // A manager approves once per opening of the panel.
  const guarded = (action: Action) => {
    if (approved) void action();
    else setAwaiting(() => action);
  };

  const approve = async (password: string, email: string | undefined): Promise<ApprovalAnswer> => {
    try {
      await verifyManagerPassword(email ?? "", password);
    } catch (e) {
      const code = e instanceof CodedError ? e.code : "WentWrong";
      // The form's own text for this code speaks of credit sales.
      return { results: code === "NoPermission" ? { error: code, message: t("AtkApprovalNoPermission") } : { error: code } };
    }
    setApproved(true);
    const action = awaiting;
    setAwaiting(null);
    if (action) void action();
    return { results: { success: true } };
  };

  const onboard = () =>
    act(async (id) => {
      const s = await fiscalAtkOnboard(id, {
        env: form.env,
        businessId: Number(form.nui || 0),
        fiscalizationNo: form.fiscalizationNo.trim(),
        branchId: Number(form.unitNumber || 0),
        posId: Number(form.posNumber || 0),
        applicationId: Number(form.applicationId || 0),
        ...settingsInput(form),
      });
      await applyStatus(id, s);
      if (!live(id)) return;
      setAgain(false);
      set({ fiscalizationNo: "" });
      setNotice(t("AtkOnboarded"));
    });

  const save = () =>
    act(async (id) => {
      await applyStatus(id, await fiscalAtkUpdateSettings(id, settingsInput(form)));
      if (live(id)) setNotice(t("AtkSettingsSaved"));
    });

  const send = (retryRejected: boolean) =>
    act(async (id) => {
      const result = await fiscalAtkSendPending(id, retryRejected);
      await applyStatus(id, await fiscalAtkStatus(id));
      if (!live(id)) return;
      if (result.offline) setError(t("AtkErrorOffline"));
      else if (result.rejected > 0) setError(t("AtkRejectedNotice", { n: result.rejected }));
      else setNotice(t("AtkSent", { n: result.sent }));
    });

  const copyLog = () =>
    act(async (id) => {
      const rows = await fiscalAtkLog(id, LOG_COPY_ROWS);
      await navigator.clipboard.writeText(atkLogCsv(rows));
      if (live(id)) setNotice(t("AtkLogCopied", { n: rows.length }));
    });

  if (!status) return error ? <ErrorBox message={error} className="mt-4" /> : null;
  if (!status.onboarded && !offerOnboarding) return error ? <ErrorBox message={error} className="mt-4" /> : null;

  const onboarding = !status.onboarded || again;
  const selectClass = "tap mt-1 block w-full rounded-md border border-gray-300 px-3 py-2 dark:border-gray-600 dark:bg-gray-900";
  const labelClass = "block text-sm font-medium";

  return (
    <section className="mt-6 space-y-3 border-t border-gray-200 pt-4 dark:border-gray-700" aria-label={t("AtkTitle")}>
      <h4 className="text-base font-semibold">{t("AtkTitle")}</h4>

      {status.onboarded && !again && (
        <dl className="grid grid-cols-2 gap-x-4 gap-y-1 text-sm">
          <dt>{t("AtkTaxpayer")}</dt>
          <dd>{status.businessName}</dd>
          <dt>{t("AtkSefId")}</dt>
          <dd>{status.sefId}</dd>
          <dt>{t("AtkEnvironment")}</dt>
          <dd>{status.env === "PROD" ? t("AtkEnvProd") : t("AtkEnvTest")}</dd>
          <dt>{t("AtkPending")}</dt>
          <dd>{status.pending}</dd>
          <dt>{t("AtkRejected")}</dt>
          <dd className={status.rejected > 0 ? "font-semibold text-red-600" : ""}>{status.rejected}</dd>
        </dl>
      )}
      {!status.onboarded && <p className="text-sm text-gray-600 dark:text-gray-300">{t("AtkNotOnboarded")}</p>}

      {onboarding && (
        <div className="space-y-2">
          <label className={labelClass}>
            {t("AtkEnvironment")}
            <select className={selectClass} value={form.env} onChange={(e) => set({ env: e.target.value })}>
              <option value="TEST">{t("AtkEnvTest")}</option>
              <option value="PROD">{t("AtkEnvProd")}</option>
            </select>
          </label>
          <TextField placeholder={t("AtkNui")} value={form.nui} onChange={(v) => set({ nui: digits(v) })} />
          <TextField placeholder={t("AtkFiscalizationNo")} value={form.fiscalizationNo} onChange={(v) => set({ fiscalizationNo: v })} />
          <TextField placeholder={t("AtkUnitNumber")} value={form.unitNumber} onChange={(v) => set({ unitNumber: digits(v) })} />
          <TextField placeholder={t("AtkPosNumber")} value={form.posNumber} onChange={(v) => set({ posNumber: digits(v) })} />
          <TextField placeholder={t("AtkApplicationId")} value={form.applicationId} onChange={(v) => set({ applicationId: digits(v) })} />
        </div>
      )}

      <div className="space-y-2">
        <TextField placeholder={t("AtkLocation")} value={form.location} onChange={(v) => set({ location: v })} />
        <label className={labelClass}>
          {t("AtkZeroGroup")}
          <select className={selectClass} value={form.zeroGroup} onChange={(e) => set({ zeroGroup: e.target.value })}>
            <option value="C">{t("AtkZeroGroupC")}</option>
            <option value="A">{t("AtkZeroGroupA")}</option>
          </select>
        </label>
        <label className={labelClass}>
          {t("AtkUnit")}
          <select className={selectClass} value={form.unit} onChange={(e) => set({ unit: e.target.value })}>
            {ATK_UNITS.map((u) => (
              <option key={u} value={u}>
                {u}
              </option>
            ))}
          </select>
        </label>
        <label className={labelClass}>
          {t("AtkItemType")}
          <input
            className={selectClass}
            list="atk-item-types"
            maxLength={4}
            value={form.itemType}
            onChange={(e) => set({ itemType: e.target.value.toUpperCase().replace(/[^A-Z]/g, "").slice(0, 4) })}
          />
          <datalist id="atk-item-types">
            {ATK_ITEM_TYPES.map((it) => (
              <option key={it} value={it} />
            ))}
          </datalist>
        </label>
      </div>

      {coupons.length > 0 && !again && (
        <ul className="space-y-1 text-sm" aria-label={t("AtkPending")}>
          {coupons.map((c) => (
            <li key={c.seq} className="flex justify-between gap-2">
              <span>
                {c.couponId} · {t(`AtkKind${c.kind}`)}
              </span>
              <span className="text-right">
                {money(c.total)} · {c.status === "REJECTED" ? t("AtkRejected") : t("AtkPending")}
                {c.error && <span className="block text-red-600">{c.error}</span>}
              </span>
            </li>
          ))}
        </ul>
      )}

      {notice && <SuccessBox message={notice} />}
      {error && <ErrorBox message={error} />}

      <div className="flex flex-wrap gap-2">
        {onboarding ? (
          <>
            {again && <ActionButton width="w-auto" background="bg-gray-500 hover:bg-gray-600" title={t("Cancel")} disabled={busy} onClick={() => setAgain(false)} />}
            <ActionButton width="w-auto" title={t("AtkOnboard")} loading={busy} onClick={() => guarded(onboard)} />
          </>
        ) : (
          <>
            <ActionButton width="w-auto" title={t("AtkCopyLog")} loading={busy} onClick={() => void copyLog()} />
            <ActionButton width="w-auto" title={t("AtkOnboardAgain")} disabled={busy} onClick={() => guarded(async () => setAgain(true))} />
            <ActionButton width="w-auto" title={t("Save")} loading={busy} onClick={() => guarded(save)} />
            {status.rejected > 0 && (
              <ActionButton width="w-auto" background="bg-red-600 hover:bg-red-700" title={t("AtkRetryRejected")} loading={busy} onClick={() => guarded(() => send(true))} />
            )}
            <ActionButton width="w-auto" title={t("AtkSendNow")} loading={busy} onClick={() => guarded(() => send(false))} />
          </>
        )}
      </div>

      <ApprovalPasswordDialog open={awaiting !== null} askEmail hint={t("AtkApprovalHint")} onClose={() => setAwaiting(null)} onConfirm={approve} />
    </section>
  );
}
