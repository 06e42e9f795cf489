// Picks the sale's customer from the cloud's client search.
import { useState } from "react";
import { clientsOf, fetchClientsByName, type Client } from "../../checkout/clients";
import { DialogCancelButton, DialogTitle, Modal, useRowKeys } from "../../platform/ui";
import { ClientListItem, SearchField } from "./parts";

export function CustomerPickerDialog({
  open,
  onClose,
  onSelect,
  labels,
}: {
  open: boolean;
  onClose: () => void;
  onSelect: (client: Client) => void;
  labels: { title: string; search: string; close: string; none: string };
}) {
  const [clients, setClients] = useState<Client[]>([]);
  const [searching, setSearching] = useState(false);
  const [searched, setSearched] = useState(false);
  const [fieldKey, setFieldKey] = useState(0);

  async function search(text: string) {
    if (text.trim() === "") return;
    setSearching(true);
    const answer = await fetchClientsByName(text);
    if ("data" in answer) setClients(clientsOf(answer.data));
    setSearched(true);
    setSearching(false);
  }

  function close() {
    setClients([]);
    setSearched(false);
    setFieldKey((k) => k + 1);
    onClose();
  }

  function choose(client: Client) {
    onSelect(client);
    close();
  }
  // Down/Up in the search field mark a client; Enter takes the marked one, else searches.
  const rowKeys = useRowKeys(clients, choose);

  return (
    <Modal open={open} onClose={close}>
      <div className="space-y-3 p-6">
        <DialogTitle as="h3" className="text-lg font-semibold">
          {labels.title}
        </DialogTitle>
        <div className="space-y-3" onKeyDownCapture={rowKeys.onKeyDown}>
          <SearchField autoFocus submitOnEnter key={fieldKey} placeholder={labels.search} searching={searching} onSubmit={(t) => void search(t)} />
          <ul className="max-h-[45vh] divide-y overflow-y-auto">
            {clients.map((c, i) => (
              <ClientListItem key={c.clientID} client={c} onSelect={choose} row={rowKeys.rowProps(i)} />
            ))}
          </ul>
        </div>
        {searched && !searching && clients.length === 0 ? <p className="text-sm text-gray-500">{labels.none}</p> : null}
      </div>
      <div className="flex justify-end bg-gray-50 px-6 py-3 dark:bg-gray-700">
        <DialogCancelButton label={labels.close} onClick={close} />
      </div>
    </Modal>
  );
}
