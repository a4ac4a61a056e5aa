#!/usr/bin/env bash
# Builds an optimised program, starts a throwaway MariaDB, runs every benchmark and prints one
# table: figure, ours, reference, ratio, target. Windows are drawn offscreen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${QUORVANTA_BUILD_DIR:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANTA_TESTS=OFF \
  -DQUORVANTA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

server=$(mktemp -d /tmp/quorvanta-bench-db.XXXXXX)
trap '"$root/scripts/mariadb.sh" stop "$server"; rm -rf "$server"' EXIT
port=${QUORVANTA_BENCH_PORT:-33407}
# No general log, and room for large tokens: the figures are the program's, not the server's disk.
"$root/scripts/mariadb.sh" start "$server" "$port" --general-log=0 \
  --innodb-log-file-size=512M --innodb-buffer-pool-size=1G

export QUORVANTA_TEST_HOST=127.0.0.1 QUORVANTA_TEST_PORT=$port
export QUORVANTA_TEST_ADMIN=quorvanta_admin QUORVANTA_TEST_ADMIN_PASSWORD=${QUORVANTA_ADMIN_PASSWORD:-admin}
export QT_QPA_PLATFORM=offscreen
"$build/bench/bench_quorvanta" "$@"
