#!/usr/bin/env bash
# Runs a suite that computes, rather than waits out bounds, once one of the machine's CPU slots
# is free: one a core, shared by the passes scripts/test.sh runs side by side (QUORVANTA_CPU_SLOTS,
# a folder it makes). So the computing suites of all passes together never crowd the cores, and
# the timing checks of the waiting ones, and the servers' own handshake bounds, hold as on a
# quiet machine. Without the folder the suite runs at once.
#
#   cpu_slot.sh SUITE [ARGUMENTS...]
set -uo pipefail
slots=${QUORVANTA_CPU_SLOTS:-}
[ -n "$slots" ] || exec "$@"
count=$(nproc)
begin=$SECONDS
waited=no
while :; do
  for i in $(seq 1 "$count"); do
    exec {lock}>"$slots/$i"
    if flock -n "$lock"; then
      [ "$waited" = no ] || echo "(waited $((SECONDS - begin)) s for a CPU slot)"
      # The suite does not hold the slot itself: a server it leaves running must not keep it.
      "$@" {lock}>&-
      exit $?
    fi
    exec {lock}>&-
  done
  waited=yes
  sleep 0.2
done
