#!/usr/bin/env bash
# Builds the program and runs it against a throwaway MariaDB on 127.0.0.1:3307 that holds the
# demo database with an account row; the server stops again when the program ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
port=3307
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$root/scripts/install-deps.sh" --screen
  echo "There is no screen here (DISPLAY is not set). Run the program under a virtual one:"
  echo "    xvfb-run -a bash scripts/run.sh"
  exit 1
fi
"$root/scripts/install-deps.sh"

build=${QUORVANTA_BUILD_DIR:-$root/build-run}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANTA_TESTS=OFF >/dev/null
cmake --build "$build" --target Quorvanta -j "$(nproc)"

server=$(mktemp -d /tmp/quorvanta-demo-db.XXXXXX)
trap '"$root/scripts/mariadb.sh" stop "$server"; rm -rf "$server"' EXIT
"$root/scripts/mariadb.sh" start "$server" "$port"
user=quorvanta
password=${QUORVANTA_DEMO_PASSWORD:-demo-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')}
"$root/scripts/mariadb.sh" seed "$server" vkr_quorvanta "$user" "$password"

cat <<TXT
A throwaway MariaDB server is running with the demo row. Type into the window:
    Servidor: 127.0.0.1
    Porta:    $port
    Usuario:  $user
    Senha:    $password
    Banco:    vkr_quorvanta
then press "Conectar". The server and its data are removed when the window closes.
TXT
"$build/app/Quorvanta"
