#!/usr/bin/env bash
# The program as WebKitWebDriver starts it for a test: [--data-dir=DIR] and
# the program's own arguments. The data folder is the test's; the keyring
# bus comes from the environment the driver was started in.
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
exec "${MARLUNE_BINARY:?MARLUNE_BINARY names the program}" "${args[@]}"
