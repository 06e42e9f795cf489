export { ScreenFrame, Card, ErrorBox, SuccessBox, Spinner, BusyOverlay } from "./layout";
export { TextField, NumberField } from "./fields";
export { ActionButton, DialogConfirmButton, DialogCancelButton } from "./buttons";
export { Modal, ConfirmDialog, DialogTitle, dialogBackdropClass, dialogPanelClass } from "./dialog";
export { useRowKeys } from "./rowKeys";
