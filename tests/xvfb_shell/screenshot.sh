#!/usr/bin/env bash
# Shows the till's window on a private Xvfb screen and saves a picture of it.
#   tests/xvfb_shell/screenshot.sh <program> <out.png>
set -euo pipefail
program=$1
out=$2
work=$(mktemp -d)
trap 'kill "${app:-}" "${xvfb:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

display=90
while [[ -e "/tmp/.X$display-lock" ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1280x900x24 -fbdir "$work" -nolisten tcp -noreset 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [[ -e "/tmp/.X11-unix/X$display" ]] && break; sleep 0.1; done

DISPLAY=":$display" XDG_DATA_HOME="$work/data" "$program" &
app=$!
log="$work/data/com.marlune-sales/logs/Marlune.log"
for _ in $(seq 200); do grep -q "App started" "$log" 2>/dev/null && break; sleep 0.1; done
sleep 1  # let the page paint
python3 "$(dirname "$0")/xwd_to_png.py" "$work/Xvfb_screen0" "$out" 1280 900
echo "saved $out"
