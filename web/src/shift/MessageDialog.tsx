// A message with one button.
import { DialogConfirmButton, DialogTitle, Modal } from "../platform/ui";

export function MessageDialog({
  open,
  title,
  message,
  buttonText,
  onButton,
  onClose,
}: {
  open: boolean;
  title?: string;
  message: string;
  buttonText: string;
  onButton: () => void;
  onClose: () => void;
}) {
  return (
    <Modal open={open} onClose={onClose} onEnter={onButton}>
      <div className="space-y-2 p-6">
        {title ? (
          <DialogTitle as="h3" className="text-lg font-semibold">
            {title}
          </DialogTitle>
        ) : null}
        <p>{message}</p>
      </div>
      <div className="flex justify-end bg-gray-50 px-6 py-3 dark:bg-gray-700">
        <DialogConfirmButton label={buttonText} onClick={onButton} main />
      </div>
    </Modal>
  );
}
