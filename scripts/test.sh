#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers, makes and checks the Debian package, runs
# the suites that need no server once and every database suite against each kind of server
# (scripts/server.sh), and stops every server again, whatever happens. Any failure in any pass
# fails the command, after all passes ran.
#
#   QUORVANTA_TEST_SERVERS="mysql-9"  only the passes of these kinds (default: all of them)
#   QUORVANTA_TEST_PORT=33406         the first of the five ports the servers take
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

kinds=${QUORVANTA_TEST_SERVERS:-mariadb-10.11 mariadb-11.8 mysql-9}
server="$root/scripts/server.sh"
work=$(mktemp -d /tmp/quorvanta-test.XXXXXX)
# Every server started from here on, by this script or by a test, is listed there and stopped
# again whatever happens, also one whose test died before it could stop it.
export QUORVANTA_SERVER_LIST=$work/servers
cleanup() {
  local kind dir
  if [ -f "$QUORVANTA_SERVER_LIST" ]; then
    while read -r kind dir; do
      "$server" "$kind" stop "$dir" || true
      rm -rf "$dir"
    done <"$QUORVANTA_SERVER_LIST"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The Debian roots of the servers from newer releases, made once and kept; a root that cannot
# be made fails the run here, before anything else.
for kind in $kinds; do "$server" "$kind" root; done

# A throwaway CA and a server certificate it signed, for the pass with TLS on.
tls=$work/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Quorvanta test CA" \
  -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$tls/server.key" \
  -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
  -days 2 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
with_ca=(--ssl-ca="$tls/ca.pem" --ssl-cert="$tls/server.pem" --ssl-key="$tls/server.key")

export QUORVANTA_TEST_HOST=127.0.0.1
export QUORVANTA_TEST_ADMIN=quorvanta_admin
export QUORVANTA_TEST_ADMIN_PASSWORD=${QUORVANTA_ADMIN_PASSWORD:-admin}
export QUORVANTA_TEST_SCRIPTS=$root/scripts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"

failed=()
timings=()
port=${QUORVANTA_TEST_PORT:-33406}
# pass NAME KIND "CTEST SELECTION" [server options...]: a server of that kind on the next port,
# the selected suites against it, the server stopped again.
pass() {
  local name=$1 kind=$2 selection=$3 dir begin
  shift 3
  begin=$SECONDS
  dir=$work/$name
  echo "=== $name: $kind $* on port $port"
  if "$server" "$kind" start "$dir" "$port" "$@"; then
    # shellcheck disable=SC2086 # the selection is several ctest options
    QUORVANTA_TEST_SERVER=$kind QUORVANTA_TEST_PORT=$port \
      ctest --output-on-failure -j 2 --timeout 600 $selection || failed+=("$name")
  else
    failed+=("$name (the server did not start)")
  fi
  "$server" "$kind" stop "$dir"
  rm -rf "$dir"
  port=$((port + 1))
  timings+=("$name: $((SECONDS - begin)) s")
}

begin=$SECONDS
ctest --output-on-failure -j 2 --timeout 600 -LE db || failed+=("suites without a server")
timings+=("suites without a server: $((SECONDS - begin)) s")

# The drills' cutting proxy counts the packets it passes on, which it cannot read inside TLS:
# on the kinds that turn TLS on by themselves, the drills run against a server without it.
for kind in $kinds; do
  case "$kind" in
  mariadb-10.11)
    # The cluster drills start Galera nodes of the machine's own MariaDB; the benchmark's quick
    # run, which only shows that it works, runs here once.
    pass mariadb-10.11 "$kind" "-L db"
    ;;
  mariadb-11.8)
    pass mariadb-11.8-tls "$kind" "-L db -LE cluster|bench -E ^tst_drills$" "${with_ca[@]}"
    pass mariadb-11.8-drills "$kind" "-R ^tst_drills$" --skip-ssl
    ;;
  mysql-9)
    pass mysql-9 "$kind" "-L db -LE cluster|bench -E ^tst_drills$"
    pass mysql-9-drills "$kind" "-R ^tst_drills$" --tls-version=
    ;;
  *)
    echo "unknown server kind in QUORVANTA_TEST_SERVERS: $kind" >&2
    failed+=("$kind")
    ;;
  esac
done

printf 'time taken: %s\n' "${timings[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}" >&2
  exit 1
fi
