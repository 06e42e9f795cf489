import type { KeyboardEvent, ReactNode } from "react";
import { Dialog, DialogBackdrop, DialogPanel, DialogTitle } from "@headlessui/react";
import { DialogCancelButton, DialogConfirmButton } from "./buttons";
import { ErrorBox } from "./layout";

/** The one backdrop and panel style of every modal: fade in over 300 ms, out over 200 ms, the panel rising 4 units. */
export const dialogBackdropClass =
  "fixed inset-0 bg-gray-500/75 transition-opacity data-[closed]:opacity-0 data-[enter]:duration-300 data-[enter]:ease-out data-[leave]:duration-200 data-[leave]:ease-in";
export const dialogPanelClass =
  "relative w-full transform overflow-hidden rounded-lg bg-white text-left shadow-xl transition-all data-[closed]:translate-y-4 data-[closed]:opacity-0 data-[enter]:duration-300 data-[enter]:ease-out data-[leave]:duration-200 data-[leave]:ease-in sm:my-8 sm:max-w-lg dark:bg-gray-800";

/**
 * Enter in a field of a dialog with a form runs its main action; buttons,
 * links, lists and multi-line fields keep their own Enter.
 */
export function enterSubmits(onEnter: () => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing || event.defaultPrevented) return;
    if ((event.target as HTMLElement).closest("button, a, textarea, select, [role=listbox], [role=option]")) return;
    event.preventDefault();
    onEnter();
  };
}

/** The shared panel style with the caller's classes; a width of the caller's replaces the default (both in the CSS, the default won). */
export function panelClass(extra: string): string {
  const base = /(^|\s)sm:max-w-/.test(extra) ? dialogPanelClass.replace(" sm:max-w-lg", "") : dialogPanelClass;
  return extra ? `${base} ${extra}` : base;
}

/**
 * A modal in the shared style. `onClose` runs on Escape and outside clicks;
 * pass a no-op to keep it open until a button closes it. With `onEnter`,
 * Enter in its fields runs that (the dialog's main action).
 */
export function Modal({
  open,
  onClose,
  onEnter,
  children,
  panelClassName = "",
}: {
  open: boolean;
  onClose: () => void;
  onEnter?: () => void;
  children: ReactNode;
  panelClassName?: string;
}) {
  return (
    <Dialog open={open} onClose={onClose} className="relative z-40">
      <DialogBackdrop transition className={dialogBackdropClass} />
      <div className="fixed inset-0 z-40 w-screen overflow-y-auto">
        <div className="flex min-h-full items-end justify-center p-4 text-center sm:items-center sm:p-0">
          <DialogPanel transition className={panelClass(panelClassName)} onKeyDown={onEnter ? enterSubmits(onEnter) : undefined}>
            {children}
          </DialogPanel>
        </div>
      </div>
    </Dialog>
  );
}

export { DialogTitle };

/**
 * A confirmation modal. Escape and outside clicks do not close it; with
 * `success` only the cancel button shows, and Escape and Enter close it
 * (Enter's default prevented, so the key that closes it does not also
 * submit the form the focus goes back to); while loading the confirm button
 * spins and cancel is disabled.
 */
export function ConfirmDialog({
  open,
  title,
  message,
  align = "start",
  labels,
  loading = false,
  error = "",
  success = false,
  onConfirm,
  onCancel,
}: {
  open: boolean;
  title: ReactNode;
  message?: ReactNode;
  align?: "start" | "center" | "end";
  labels: { confirm: ReactNode; cancel: ReactNode };
  loading?: boolean;
  error?: string;
  success?: boolean;
  onConfirm?: () => void;
  onCancel?: () => void;
}) {
  const alignment = align === "center" ? "text-center" : align === "end" ? "text-end" : "text-start";
  const closeKeys = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    event.stopPropagation();
    onCancel?.();
  };
  return (
    <Modal open={open} onClose={() => (success ? onCancel?.() : undefined)}>
      <div onKeyDown={success ? closeKeys : undefined}>
        <div className={`px-4 pb-4 pt-5 sm:p-6 sm:pb-4 ${alignment}`}>
          <DialogTitle as="h3" className="text-base font-semibold text-gray-900 dark:text-white">
            {title}
          </DialogTitle>
          {message ? <div className="mt-2 text-sm text-gray-600 dark:text-gray-300">{message}</div> : null}
          {error ? <ErrorBox message={error} className="mt-3" /> : null}
        </div>
        <div className="bg-gray-50 px-4 py-3 sm:flex sm:flex-row-reverse sm:px-6 dark:bg-gray-700">
          {success ? null : <DialogConfirmButton label={labels.confirm} onClick={onConfirm} loading={loading} />}
          <DialogCancelButton label={labels.cancel} onClick={onCancel} disabled={loading} autoFocus={success} />
        </div>
      </div>
    </Modal>
  );
}
