import { useEffect, useState, type KeyboardEvent, type ReactNode } from "react";
import { Dialog, DialogBackdrop, DialogPanel, DialogTitle } from "@headlessui/react";
import { DialogCancelButton, DialogConfirmButton } from "./buttons";
import { ErrorBox } from "./layout";

/** The one backdrop and panel style of every modal: fade in over 300 ms, out over 200 ms, the panel rising 4 units. */
export const dialogBackdropClass =
  "fixed inset-0 bg-gray-500/75 transition-opacity data-[closed]:opacity-0 data-[enter]:duration-300 data-[enter]:ease-out data-[leave]:duration-200 data-[leave]:ease-in";
export const dialogPanelClass =
  "relative w-full transform overflow-hidden rounded-lg bg-white text-left shadow-xl transition-all data-[closed]:translate-y-4 data-[closed]:opacity-0 data-[enter]:duration-300 data-[enter]:ease-out data-[leave]:duration-200 data-[leave]:ease-in sm:my-8 sm:max-w-lg dark:bg-gray-800";

/**
 * Enter in a dialog runs its main action: in its fields, on its main button
 * (marked `data-autofocus`, where the focus starts) and on the dialog itself.
 * Other buttons, links, lists and multi-line fields keep their own Enter.
 * The default is prevented, so the key that closes a dialog does not also
 * act on what gets the focus back.
 */
export function enterSubmits(onEnter: () => void) {
  return (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing || event.defaultPrevented) return;
    const own = (event.target as HTMLElement).closest("button, a, textarea, select, [role=listbox], [role=option]");
    if (own && !own.hasAttribute("data-autofocus")) return;
    event.preventDefault();
    event.stopPropagation();
    onEnter();
  };
}

// The open modals, the last opened last: only the top one takes the focus back.
const openPanels: HTMLElement[] = [];

/**
 * Keeps the focus in the top open dialog. A focused part that goes (a step
 * of the dialog replaced by the next) leaves it on the page's body, and a
 * dialog closing under a new one gives it back to the screen behind: the
 * keys would reach nothing, or the toolbar. It goes to the main button, else
 * to the dialog itself, as when the dialog opened.
 */
function useFocusKept(open: boolean, panel: HTMLElement | null) {
  useEffect(() => {
    if (!open || !panel) return;
    openPanels.push(panel);
    const dialog = panel.closest<HTMLElement>("[role=dialog]") ?? panel;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const pull = () => {
      if (openPanels[openPanels.length - 1] !== panel) return;
      const active = document.activeElement;
      if (active && active !== document.body && openPanels.some((p) => (p.closest("[role=dialog]") ?? p).contains(active))) return;
      const target = panel.querySelector<HTMLElement>("[data-autofocus]:not(:disabled)") ?? dialog;
      target.focus({ preventScroll: true });
    };
    // The body holds the focus for a moment between a field's focusout and
    // the next one's focusin too: only a focus still lost a task later is taken back.
    const keep = () => {
      const active = document.activeElement;
      if (!active || active === document.body) {
        clearTimeout(timer);
        timer = setTimeout(pull, 0);
      } else pull();
    };
    const watch = new MutationObserver(keep);
    watch.observe(document.body, { childList: true, subtree: true });
    document.addEventListener("focusin", keep);
    document.addEventListener("focusout", keep);
    return () => {
      openPanels.splice(openPanels.indexOf(panel), 1);
      clearTimeout(timer);
      watch.disconnect();
      document.removeEventListener("focusin", keep);
      document.removeEventListener("focusout", keep);
    };
  }, [open, panel]);
}

/** The shared panel style with the caller's classes; a width of the caller's replaces the default (both in the CSS, the default won). */
export function panelClass(extra: string): string {
  const base = /(^|\s)sm:max-w-/.test(extra) ? dialogPanelClass.replace(" sm:max-w-lg", "") : dialogPanelClass;
  return extra ? `${base} ${extra}` : base;
}

/**
 * A modal in the shared style. `onClose` runs on Escape and outside clicks;
 * pass a no-op to keep it open until a button closes it. With `onEnter`,
 * Enter runs that (the dialog's main action, see enterSubmits). The focus
 * stays inside while it is open.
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
  // Open when it mounts, it opens a render later, as any other: mounted
  // open, the kit draws the panel whole and then runs its entrance from
  // closed, so the dialog shows, goes and comes back.
  const [mounted, setMounted] = useState(false);
  // eslint-disable-next-line react-hooks/set-state-in-effect -- the second render is the point
  useEffect(() => setMounted(true), []);
  const [panel, setPanel] = useState<HTMLElement | null>(null);
  useFocusKept(open && mounted, panel);
  // Closed while it still comes in, a dialog goes without its fade. The
  // kit turns a running enter round only when its next render comes before
  // the next frame: on a busy page it waits on the old fade's end, finds the
  // new one running and never finishes, and the closed dialog stays on the
  // screen for good, over the till.
  const shown = open && mounted;
  const [shownOpen, setShownOpen] = useState(shown);
  const [cut, setCut] = useState(false);
  if (shown !== shownOpen) {
    setShownOpen(shown);
    setCut(!shown && panel?.hasAttribute("data-enter") === true);
  }
  const still = cut ? { transition: "none" } : undefined;
  return (
    <Dialog open={shown} onClose={onClose} className="relative z-40" onKeyDown={onEnter ? enterSubmits(onEnter) : undefined}>
      <DialogBackdrop transition className={dialogBackdropClass} style={still} />
      <div className="fixed inset-0 z-40 w-screen overflow-y-auto">
        <div className="flex min-h-full items-end justify-center p-4 text-center sm:items-center sm:p-0">
          <DialogPanel ref={setPanel} transition className={panelClass(panelClassName)} style={still}>
            {children}
          </DialogPanel>
        </div>
      </div>
    </Dialog>
  );
}

export { DialogTitle };

/**
 * A confirmation modal. Escape and outside clicks do not close it; Enter
 * confirms. With `success` only the cancel button shows, and Escape and
 * Enter close it; while loading the confirm button spins and cancel is
 * disabled.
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
  const main = success ? onCancel : onConfirm;
  return (
    <Modal open={open} onClose={() => (success ? onCancel?.() : undefined)} onEnter={() => loading || main?.()}>
      <div className={`px-4 pb-4 pt-5 sm:p-6 sm:pb-4 ${alignment}`}>
        <DialogTitle as="h3" className="text-base font-semibold text-gray-900 dark:text-white">
          {title}
        </DialogTitle>
        {message ? <div className="mt-2 text-sm text-gray-600 dark:text-gray-300">{message}</div> : null}
        {error ? <ErrorBox message={error} className="mt-3" /> : null}
      </div>
      <div className="bg-gray-50 px-4 py-3 sm:flex sm:flex-row-reverse sm:px-6 dark:bg-gray-700">
        {success ? null : <DialogConfirmButton label={labels.confirm} onClick={onConfirm} loading={loading} main />}
        <DialogCancelButton label={labels.cancel} onClick={onCancel} disabled={loading} main={success} />
      </div>
    </Modal>
  );
}
