// The dialog shown while logging out: a spinner, or the offer to send the
// sales still queued on this till before the account signs out.
import { ActionButton, DialogCancelButton, DialogTitle, ErrorBox, Modal, Spinner } from "../../ui";

export interface LogoutSaveSalesDialogProps {
  shown: boolean;
  onClose: () => void;
  label: string;
  localSalesLabel: string;
  saveLabel: string;
  cancelLabel: string;
  onSave: () => void;
  hasLocalSales: boolean;
  saving: boolean;
  error?: string;
}

export function LogoutSaveSalesDialog(p: LogoutSaveSalesDialogProps) {
  if (!p.shown) return null;
  return (
    <Modal open onClose={() => undefined}>
      <div className="flex flex-col gap-4 p-6" data-dialog="logout">
        <DialogTitle as="h3" className="text-base font-semibold text-gray-900 dark:text-white">
          {p.hasLocalSales ? p.localSalesLabel : p.label}
        </DialogTitle>
        {p.error ? <ErrorBox message={p.error} /> : null}
        {p.hasLocalSales ? (
          <div className="flex justify-end gap-3">
            <DialogCancelButton label={p.cancelLabel} onClick={p.onClose} disabled={p.saving} />
            <ActionButton title={p.saveLabel} onClick={p.onSave} loading={p.saving} width="w-auto" />
          </div>
        ) : (
          <div className="flex justify-center">
            <Spinner mode="dark" />
          </div>
        )}
      </div>
    </Modal>
  );
}
