// Small pieces of the counter's dialogs: the search field, client rows and
// cards, the outlined box, the registration confirmation and the error popup.
import { useId, useState, type ReactNode } from "react";
import { Search, X } from "lucide-react";
import type { Client } from "../../checkout/clients";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, Modal, Spinner } from "../../platform/ui";

export function SearchField({
  required,
  disabled,
  background = "bg-white dark:bg-gray-800",
  searching = false,
  placeholder,
  onChange,
  onSubmit,
  autoFocus = false,
  submitOnEnter = false,
}: {
  autoFocus?: boolean;
  /** Enter searches (the customer picker, whose main action the search is). */
  submitOnEnter?: boolean;
  required?: boolean;
  disabled?: boolean;
  background?: string;
  searching?: boolean;
  placeholder: string;
  onChange?: (event: React.ChangeEvent<HTMLInputElement>) => void;
  onSubmit: (text: string) => void;
}) {
  const id = useId();
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  const floated = focused || text !== "";
  return (
    <div className={`relative flex items-center rounded-lg border border-gray-300 ${background}`}>
      <input
        id={id}
        type="search"
        autoFocus={autoFocus}
        value={text}
        required={required}
        disabled={disabled}
        aria-label={placeholder}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onKeyDown={(e) => {
          if (e.key !== "Enter") return;
          e.preventDefault();
          if (submitOnEnter && !disabled) onSubmit(text);
        }}
        onChange={(e) => {
          setText(e.target.value);
          onChange?.(e);
          if (e.target.value.trim() === "") onSubmit("");
        }}
        className={`w-full bg-transparent px-3 pb-2 pt-5 outline-none ${text.trim() ? "font-bold" : ""}`}
      />
      <label
        htmlFor={id}
        className={`pointer-events-none absolute left-3 text-gray-500 transition-all ${floated ? "top-1 text-xs" : "top-3.5 text-base"}`}
      >
        {placeholder}
      </label>
      <button type="button" aria-label={placeholder} disabled={disabled} onClick={() => onSubmit(text)} className="tap flex items-center justify-center text-gray-600">
        {searching ? <Spinner mode="dark" /> : <Search size={20} aria-hidden />}
      </button>
    </div>
  );
}

export function OutlinedBox({ width, height, children }: { width?: string; height?: string; children: ReactNode }) {
  return (
    <div className="rounded-lg border border-gray-300 p-3" style={{ width: width ?? "100%", height: height ?? "auto" }}>
      {children}
    </div>
  );
}

function clientLabel(client: Client): string {
  return client.businessName || client.ownerName || client.clientID;
}

export function ClientListItem({
  client,
  onSelect,
  row,
}: {
  client: Client;
  onSelect: (client: Client) => void;
  /** In a list worked by keys (useRowKeys): the row's id and whether it is marked. */
  row?: { id: string; "aria-current"?: "true" };
}) {
  return (
    <li>
      <button
        type="button"
        {...row}
        onClick={() => onSelect(client)}
        className={`tap w-full rounded px-3 py-2 text-left hover:bg-cyan-50 dark:hover:bg-gray-700 ${row?.["aria-current"] ? "bg-cyan-100 dark:bg-gray-700" : ""}`}
      >
        <span className="font-semibold">{clientLabel(client)}</span>
        {client.ownerName && client.ownerName !== clientLabel(client) ? (
          <span className="block text-sm text-gray-500">{client.ownerName}</span>
        ) : null}
      </button>
    </li>
  );
}

export function ClientList({ clients, onSelect }: { clients: Client[]; onSelect: (client: Client) => void }) {
  return (
    <ul className="divide-y">
      {clients.map((c) => (
        <ClientListItem key={c.clientID} client={c} onSelect={onSelect} />
      ))}
    </ul>
  );
}

export function SelectedClientCard({ client, onRemove }: { client: Client; onRemove: () => void }) {
  return (
    <OutlinedBox>
      <div className="flex items-center justify-between gap-2">
        <div>
          <div className="font-semibold">{clientLabel(client)}</div>
          {client.ownerName ? <div className="text-sm text-gray-500">{client.ownerName}</div> : null}
        </div>
        <button type="button" aria-label="remove" onClick={onRemove} className="tap flex items-center justify-center rounded text-red-600 hover:bg-red-50">
          <X size={20} aria-hidden />
        </button>
      </div>
    </OutlinedBox>
  );
}

export function RegisterConfirmDialog({
  open,
  labels,
  onClose,
  onConfirm,
}: {
  open: boolean;
  labels: { title: string; confirm: string; close: string };
  onClose: () => void;
  onConfirm: () => void;
}) {
  return (
    <Modal open={open} onClose={() => undefined}>
      <div className="p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {labels.title}
        </DialogTitle>
      </div>
      <div className="flex flex-col-reverse gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
        <DialogCancelButton label={labels.close} onClick={onClose} />
        <DialogConfirmButton label={labels.confirm} onClick={onConfirm} />
      </div>
    </Modal>
  );
}

/**
 * Error box in the window's bottom-right corner, under the dialogs; the
 * cashier closes it by its own button. Fixed to the window, it is in view
 * without scrolling the page, so showing it moves nothing.
 */
export function ErrorPopup({ error, onClose }: { error: string; onClose: () => void }) {
  return (
    <div role="alert" className="fixed bottom-4 right-4 z-30 flex items-start gap-3 rounded-lg border-2 border-red-600 bg-red-50 p-3 shadow-lg">
      <span className="font-bold text-red-800">{error}</span>
      <button type="button" aria-label="close" onClick={onClose} className="tap -my-2 flex items-center justify-center rounded text-red-600 hover:bg-red-100">
        <X size={20} aria-hidden />
      </button>
    </div>
  );
}
