// The PIN form: the digits typed on the pad or the keyboard, checked as soon
// as the last one is in. The digits live in usePinEntry, held by the screen,
// so it can clear them on a reload or a logout.
import { Eye, EyeOff } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { ActionButton } from "../platform/ui";
import { PIN_LENGTH, isEditableTarget, pinDigitOfKey } from "./pin";
import { listenForPinEnter, noPinEnded, pinEnded } from "./pinEnter";

export function usePinEntry() {
  const [digits, setDigits] = useState("");
  const [showDigits, setShowDigits] = useState(false);
  // The next cashier meets the digits hidden again.
  const clear = useCallback(() => {
    setDigits("");
    setShowDigits(false);
  }, []);
  return { digits, setDigits, showDigits, setShowDigits, clear };
}

export type PinEntry = ReturnType<typeof usePinEntry>;

const PAD = ["1", "2", "3", "4", "5", "6", "7", "8", "9", "", "0", "<"];

/**
 * Mounted only while a PIN is wanted: its keys listen only then. While the
 * screen's message is open, `closeMessage` is given: an Enter is the
 * message's, also one that comes before the message has taken the focus,
 * but for the Enter that ends the PIN (see pinEnter).
 */
export function PinForm({
  pin,
  onPin,
  closeMessage,
}: {
  pin: PinEntry;
  onPin: (typed: string) => Promise<void>;
  closeMessage?: () => void;
}) {
  const { t } = useTranslation();
  const { digits, setDigits, showDigits, setShowDigits } = pin;

  const digitsRef = useRef(digits);
  const closeRef = useRef(closeMessage);
  // Before the browser hands on the next key: a message just opened takes
  // the next Enter, even before it has the focus.
  useLayoutEffect(() => {
    digitsRef.current = digits;
    closeRef.current = closeMessage;
  });

  // The check runs here, once, not in a state updater, which React may run
  // twice. A fifth digit typed on the keyboard is noted with its key's time:
  // an Enter right behind it is the PIN's own (see pinEnter).
  const addDigit = useCallback(
    (d: string, typedAt?: number) => {
      const prev = digitsRef.current;
      if (prev.length >= PIN_LENGTH) return;
      const next = prev + d;
      digitsRef.current = next;
      setDigits(next);
      if (next.length !== PIN_LENGTH) return;
      if (typedAt !== undefined) pinEnded(typedAt);
      void onPin(next);
    },
    [setDigits, onPin],
  );
  const removeDigit = useCallback(() => {
    digitsRef.current = digitsRef.current.slice(0, -1);
    setDigits(digitsRef.current);
  }, [setDigits]);

  useEffect(() => noPinEnded(), []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (isEditableTarget(event.target)) return;
      const d = pinDigitOfKey(event);
      // A held key repeats (so does one whose release a busy machine
      // delays): only its press counts, on the pad and on the PIN error.
      if (event.repeat) {
        if (event.key === "Enter") {
          event.preventDefault();
          event.stopPropagation();
        } else if (d !== undefined || event.key === "Backspace") event.preventDefault();
        return;
      }
      if (event.key === "Enter") {
        // Enter in an open dialog (the PIN error) presses its button, not the pad's.
        if (event.target instanceof Element && event.target.closest("[role=dialog]")) return;
        // The message is open but the focus is not in it yet (it is opening), or
        // still on the pad's own Enter: close it, not check the same PIN again.
        const close = closeRef.current;
        if (close) {
          event.preventDefault();
          event.stopPropagation();
          close();
          return;
        }
      }
      if (d !== undefined) {
        event.preventDefault();
        addDigit(d, event.timeStamp);
      } else if (event.key === "Backspace") {
        event.preventDefault();
        removeDigit();
      } else if (event.key === "Enter" && digitsRef.current.length === PIN_LENGTH) {
        // The check may open the PIN error, which takes the focus at once: the
        // browser's own Enter would then press its Close.
        event.preventDefault();
        void onPin(digitsRef.current);
      }
    };
    listenForPinEnter();
    window.addEventListener("keydown", onKey, { capture: true });
    return () => window.removeEventListener("keydown", onKey, { capture: true });
  }, [addDigit, removeDigit, onPin]);

  return (
    <div className="flex flex-col items-center gap-4">
      <div className="flex items-center gap-3">
        <div data-testid="pin-digits" className="font-mono text-3xl tracking-[0.5em] text-gray-900 dark:text-white">
          {Array.from({ length: PIN_LENGTH }, (_, i) => (i < digits.length ? (showDigits ? digits[i] : "*") : "_")).join("")}
        </div>
        <button
          type="button"
          aria-label={showDigits ? t("HidePassword") : t("ShowPassword")}
          onClick={() => setShowDigits((s) => !s)}
          className="tap flex items-center justify-center rounded text-gray-500"
        >
          {showDigits ? <EyeOff size={20} aria-hidden /> : <Eye size={20} aria-hidden />}
        </button>
      </div>
      <div className="grid w-64 grid-cols-3 gap-2">
        {PAD.map((key, i) =>
          key === "" ? (
            <span key={i} />
          ) : (
            <button
              key={i}
              type="button"
              data-pad={key}
              onClick={() => (key === "<" ? removeDigit() : addDigit(key))}
              className="rounded-lg bg-gray-100 py-4 text-xl font-semibold text-gray-900 hover:bg-gray-200"
            >
              {key}
            </button>
          ),
        )}
      </div>
      <ActionButton
        title={t("Enter")}
        onClick={() => digits.length === PIN_LENGTH && void onPin(digits)}
        className="w-64"
      />
    </div>
  );
}
