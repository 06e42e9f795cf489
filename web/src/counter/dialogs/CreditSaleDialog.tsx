// A sale paid short of its total: add the rest to a client's debts (typed
// name or a client found in the cloud) or give it as a discount, either way
// after a manager's approval.
import { useState } from "react";
import { clientsOf, fetchClientsByName, type Client } from "../../checkout/clients";
import { DialogCancelButton, DialogConfirmButton, DialogTitle, ErrorBox, Modal, TextField } from "../../platform/ui";
import { ApprovalPasswordDialog, type ApprovalAnswer } from "../../identity/ApprovalPasswordDialog";
import { ClientList, SearchField, SelectedClientCard } from "./parts";

export type SaveSales = (
  password: string,
  addToDebts: boolean,
  clientName: string,
  chosenClient: string | undefined,
  approverEmail: string | undefined,
) => Promise<ApprovalAnswer>;

export interface CreditSaleLabels {
  confirm: string;
  decline: string;
  cancel: string;
  namePlaceholder: string;
  searchPlaceholder: string;
  selectedClientInfo: string;
  selectAClient: string;
}

export function CreditSaleDialog({
  open,
  title,
  message,
  onClose,
  saveSales,
  askEmail = false,
  labels,
  client = null,
  onAccount = "",
}: {
  open: boolean;
  title: string;
  message: string;
  onClose: () => void;
  saveSales: SaveSales;
  askEmail?: boolean;
  labels: CreditSaleLabels;
  /** The customer the counter already picked: offered as the client of the debt. */
  client?: Client | null;
  /** What goes on the client's account, as the cashier reads it ("On account 12.34 EUR"). */
  onAccount?: string;
}) {
  const [name, setName] = useState("");
  const [nameMissing, setNameMissing] = useState(false);
  const [searching, setSearching] = useState(false);
  const [found, setFound] = useState<Client[]>([]);
  const [chosen, setChosen] = useState<string | undefined>();
  const [approving, setApproving] = useState(false);
  const [addToDebts, setAddToDebts] = useState(true);
  const [searchKey, setSearchKey] = useState(0);
  const [shownOpen, setShownOpen] = useState(false);
  if (shownOpen !== open) {
    setShownOpen(open);
    if (open && client && !chosen) setChosen(JSON.stringify(client));
  }

  async function search(text: string) {
    if (text.trim() === "") return;
    setSearching(true);
    const answer = await fetchClientsByName(text);
    setSearching(false);
    if ("data" in answer) {
      const clients = clientsOf(answer.data);
      if (clients.length > 0) setFound(clients);
      setSearchKey((k) => k + 1);
    }
  }

  function choose(client: Client) {
    const json = JSON.stringify(client);
    setFound([]);
    setChosen(json);
    console.log("selectedClient", json);
  }

  function confirm() {
    if (name.trim() !== "" || chosen) {
      setAddToDebts(true);
      setApproving(true);
    } else {
      setNameMissing(true);
    }
  }

  function decline() {
    setAddToDebts(false);
    setApproving(true);
    setFound([]);
    setChosen(undefined);
    setSearchKey((k) => k + 1);
  }

  function closeApproval() {
    setName("");
    setChosen(undefined);
    setApproving(false);
    onClose();
  }

  const chosenClient = chosen ? (JSON.parse(chosen) as Client) : undefined;
  return (
    <>
      <Modal open={open && !approving} onClose={() => undefined}>
        <div className="space-y-3 p-6">
          {onAccount ? (
            <p data-testid="on-account" className="rounded-lg bg-amber-50 px-3 py-2 text-lg font-semibold text-amber-900 dark:bg-amber-900 dark:text-amber-50">
              {onAccount}
            </p>
          ) : null}
          {chosenClient ? (
            <>
              <h4 className="font-semibold">{labels.selectedClientInfo}:</h4>
              <SelectedClientCard client={chosenClient} onRemove={() => setChosen(undefined)} />
            </>
          ) : found.length > 0 ? (
            <>
              <h4 className="font-semibold">{labels.selectAClient}:</h4>
              <ClientList clients={found} onSelect={choose} />
            </>
          ) : (
            <>
              <DialogTitle as="h3" className="text-lg font-semibold">
                {title}
              </DialogTitle>
              <p className="text-sm text-gray-600">{message}</p>
              <TextField
                value={name}
                onChange={(v) => {
                  setName(v);
                  setNameMissing(false);
                }}
                placeholder={labels.namePlaceholder}
              />
              <p className="text-center text-sm text-gray-500">or</p>
              <SearchField key={searchKey} placeholder={labels.searchPlaceholder} searching={searching} onSubmit={(t) => void search(t)} />
            </>
          )}
          {nameMissing ? <ErrorBox message="Provide a name for the client" /> : null}
        </div>
        <div className="flex flex-col gap-2 bg-gray-50 px-6 py-3 sm:flex-row sm:justify-end dark:bg-gray-700">
          <DialogCancelButton label={labels.cancel} onClick={onClose} />
          <DialogConfirmButton tone="amber" label={labels.decline} onClick={decline} />
          <DialogConfirmButton label={labels.confirm} onClick={confirm} />
        </div>
      </Modal>
      <ApprovalPasswordDialog
        open={open && approving}
        askEmail={askEmail}
        onClose={closeApproval}
        onConfirm={(password, email) => saveSales(password, addToDebts, name, chosen, email)}
      />
    </>
  );
}
