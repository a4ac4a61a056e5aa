#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers, makes and checks the Debian package, starts
# a throwaway MariaDB, runs every test with CTest and stops the server again, whatever happens.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${QUORVANTA_BUILD_DIR:-$root/build-test}
# Warnings fail the build here, so that none slips in unseen.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVANTA_SANITIZE=ON \
  -DQUORVANTA_BENCH=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# The Debian package from a Release build, checked (lintian, contents, installing it).
QUORVANTA_PACKAGE_BUILD_DIR=${QUORVANTA_PACKAGE_BUILD_DIR:-$build-package} "$root/scripts/package.sh"

server=$(mktemp -d /tmp/quorvanta-test-db.XXXXXX)
trap '"$root/scripts/mariadb.sh" stop "$server"; rm -rf "$server"' EXIT
port=${QUORVANTA_TEST_PORT:-33406}
"$root/scripts/mariadb.sh" start "$server" "$port"

export QUORVANTA_TEST_HOST=127.0.0.1
export QUORVANTA_TEST_PORT=$port
export QUORVANTA_TEST_ADMIN=quorvanta_admin
export QUORVANTA_TEST_ADMIN_PASSWORD=${QUORVANTA_ADMIN_PASSWORD:-admin}
export QUORVANTA_TEST_SCRIPTS=$root/scripts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j 2 --timeout 600
