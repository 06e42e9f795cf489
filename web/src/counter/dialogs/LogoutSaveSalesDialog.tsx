// Shown while logging out: with sales still queued it offers to send them
// first; without, it only spins.
import { ActionButton, DialogCancelButton, DialogTitle, ErrorBox, Modal, Spinner } from "../../platform/ui";

export function LogoutSaveSalesDialog({
  shown,
  onClose,
  label,
  localSalesLabel,
  saveLabel,
  cancelLabel,
  onSave,
  hasLocalSales,
  saving,
  error,
}: {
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
}) {
  if (!shown) return null;
  return (
    <Modal open onClose={() => undefined} onEnter={() => hasLocalSales && !saving && onSave()}>
      <div className="space-y-3 p-6" data-dialog="logout">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {hasLocalSales ? localSalesLabel : label}
        </DialogTitle>
        {error ? <ErrorBox message={error} /> : null}
        {hasLocalSales ? null : (
          <div className="flex justify-center py-2">
            <Spinner mode="dark" />
          </div>
        )}
      </div>
      {hasLocalSales ? (
        <div className="flex flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
          <DialogCancelButton label={cancelLabel} onClick={onClose} disabled={saving} />
          <ActionButton title={saveLabel} onClick={onSave} loading={saving} width="sm:w-auto w-full" main />
        </div>
      ) : null}
    </Modal>
  );
}
