#!/usr/bin/env bash
# The program as WebKitWebDriver starts it for a test: [--data-dir=DIR] and
# the program's own arguments. The data folder is the test's; the keyring
# bus comes from the environment the driver was started in.
#
# The program runs as this script's child, so that its end is seen: one
# ended by anything but a kill (a crash: a fault, a trap, an abort) leaves
# the note marlune-crashed in the data folder, which fails the test. The
# driver ends a session by killing this script; the program goes with it.
set -euo pipefail
# A driven window composites (the driver's screenshots wait for a composited
# frame); its painting stays on the processor, as the till's own window
# paints: the software GL painting threads crashed the page's process now
# and then under load.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1
args=()
for a in "$@"; do
  case "$a" in
    --data-dir=*)
      export XDG_DATA_HOME="${a#--data-dir=}"
      mkdir -p "$XDG_DATA_HOME"
      ;;
    *) args+=("$a") ;;
  esac
done
setpriv --pdeathsig KILL -- "${MARLUNE_BINARY:?MARLUNE_BINARY names the program}" "${args[@]}" &
program=$!
trap 'kill -TERM "$program" 2>/dev/null || true' TERM INT
status=0
# A trapped signal ends the wait early: wait again until the program is gone.
while kill -0 "$program" 2>/dev/null; do
  wait "$program" && status=0 || status=$?
done
# 128 + the signal: 9 (kill) and 15 (terminate) are ends the tests make.
if ((status > 128 && status != 137 && status != 143)) && [[ -n "${XDG_DATA_HOME:-}" ]]; then
  echo "signal $((status - 128))" >> "$XDG_DATA_HOME/marlune-crashed"
fi
exit "$status"
