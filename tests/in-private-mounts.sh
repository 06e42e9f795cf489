#!/usr/bin/env bash
# Runs its arguments in a mount namespace of their own, so that the mounts a
# test makes there (a made-up /sys/class/tty and /dev) vanish with it; sets
# MARLUNE_KNOWN_MACHINE=1. Exits 77, a skip, where no namespace can be made.
set -euo pipefail
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "no mount namespace can be made here (needs root): skipped"
  exit 77
fi
exec unshare --mount --propagation private env MARLUNE_KNOWN_MACHINE=1 "$@"
