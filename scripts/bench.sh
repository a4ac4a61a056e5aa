#!/usr/bin/env bash
# Builds an optimised program, starts a throwaway MariaDB, runs every benchmark and prints one
# table: figure, ours, reference, ratio, spread across rounds, target, status. Windows are drawn
# offscreen.
#
# The server keeps its data in memory (tmpfs) and never waits for the disk, and the server and
# the bench share one core: where the server's thread for a connection runs, on the client's
# core or the other one, otherwise decides most of a step's time, and differently for each
# connection. QUORVANTA_BENCH_CPU picks the core (default: the last one).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${QUORVANTA_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANTA_TESTS=OFF \
  -DQUORVANTA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

memory=/dev/shm
[ -d "$memory" ] && [ -w "$memory" ] || memory=/tmp
server=$(mktemp -d "$memory/quorvanta-bench-db.XXXXXX")
trap '"$root/scripts/mariadb.sh" stop "$server"; rm -rf "$server"' EXIT
port=${QUORVANTA_BENCH_PORT:-33407}
cpu=${QUORVANTA_BENCH_CPU:-$(($(nproc) - 1))}
# No general log, no waiting for the disk on commit, and room for large tokens: the figures are
# the program's, not the server's disk.
taskset -c "$cpu" "$root/scripts/mariadb.sh" start "$server" "$port" --general-log=0 \
  --innodb-flush-log-at-trx-commit=0 --innodb-flush-method=nosync \
  --innodb-log-file-size=512M --innodb-buffer-pool-size=1G

export QUORVANTA_TEST_HOST=127.0.0.1 QUORVANTA_TEST_PORT=$port
export QUORVANTA_TEST_ADMIN=quorvanta_admin QUORVANTA_TEST_ADMIN_PASSWORD=${QUORVANTA_ADMIN_PASSWORD:-admin}
export QT_QPA_PLATFORM=offscreen
taskset -c "$cpu" "$build/bench/bench_quorvanta" "$@"
