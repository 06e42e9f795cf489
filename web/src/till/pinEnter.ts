// The Enter that ends a typed PIN belongs to the PIN. The PIN is checked at
// its fifth digit, so by the time that Enter comes the check has answered:
// the PIN error is open, or the counter with its shift dialog. Let through,
// the Enter would close the error before the cashier saw it, or press what
// the login opened.
//
// It is the first key pressed after the fifth digit, when it is Enter and
// was made, by the keys' own time stamps, within PIN_ENTER_MS of that digit:
// how late a busy page handles the keys changes neither. Its repeats go with
// it. A later Enter acts as any Enter does.

/**
 * A cashier's Enter follows the last digit at their typing pace, a few
 * hundred milliseconds; an Enter meant for the error comes after it has
 * shown and been read, mostly later than this. One that comes sooner is
 * taken for the PIN's, and the next Enter closes the error.
 */
export const PIN_ENTER_MS = 1000;

// The fifth digit's time stamp, until the next key press.
let endedAt: number | null = null;
// The PIN's Enter was taken and is still down.
let held = false;
let listening = false;

function swallow(event: KeyboardEvent) {
  event.preventDefault();
  event.stopImmediatePropagation();
}

function onKeyDown(event: KeyboardEvent) {
  if (held) {
    if (event.key === "Enter" && event.repeat) return swallow(event);
    held = false;
  }
  // A held fifth digit repeats: the next key is the next one pressed.
  if (endedAt === null || event.repeat) return;
  const at = endedAt;
  endedAt = null;
  if (event.key === "Enter" && event.timeStamp - at <= PIN_ENTER_MS) {
    held = true;
    swallow(event);
  }
}

function onKeyUp(event: KeyboardEvent) {
  if (event.key === "Enter") held = false;
}

/**
 * Listens from now on for the page's life, ahead of the PIN pad (which
 * calls this before it listens) and of whatever the login opens: the pad
 * is gone by the time its PIN's Enter may come.
 */
export function listenForPinEnter() {
  if (listening) return;
  listening = true;
  window.addEventListener("keydown", onKeyDown, { capture: true });
  window.addEventListener("keyup", onKeyUp, { capture: true });
}

/** The fifth digit was typed at `timeStamp` (its key's). */
export function pinEnded(timeStamp: number) {
  endedAt = timeStamp;
  held = false;
}

/** A PIN pad shown afresh: no PIN has just ended. */
export function noPinEnded() {
  endedAt = null;
  held = false;
}
