#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers, runs the suites that need no server once
# and every database suite against each kind of server (scripts/server.sh), and makes and checks
# the Debian package meanwhile; stops every server again, whatever happens. The server passes run
# side by side, each with its own server and ports. Any failure in any pass fails the command,
# after all passes ran; the command ends with a table of the passes, their times and results.
#
#   QUORVANTA_TEST_SERVERS="mysql-9"  only the passes of these kinds (default: all of them)
#   QUORVANTA_TEST_PORT=23406         the first of the 99 ports the passes take, 33 for each kind
#   QUORVANTA_TEST_JOBS=8             how many CTest entries of one pass run at once
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

build=${QUORVANTA_BUILD_DIR:-$root/build-test}
kinds=${QUORVANTA_TEST_SERVERS:-mariadb-10.11 mariadb-11.8 mysql-9}
server="$root/scripts/server.sh"
work=$(mktemp -d /tmp/quorvanta-test.XXXXXX)
# Each pass's whole output, kept after the run.
logs=$build/test-logs
# Every server started from here on, by this script or by a test, is listed there and stopped
# again whatever happens, also one whose test died before it could stop it.
export QUORVANTA_SERVER_LIST=$work/servers
# A process and everything it started, deepest first.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
cleanup() {
  local kind dir job
  # The passes still running when the command is interrupted.
  for job in $(jobs -p); do kill_tree "$job"; done
  wait 2>/dev/null || true
  if [ -f "$QUORVANTA_SERVER_LIST" ]; then
    while read -r kind dir; do
      "$server" "$kind" stop "$dir" || true
      rm -rf "$dir"
    done <"$QUORVANTA_SERVER_LIST"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The Debian roots of the servers from newer releases, made once and kept: on a fresh machine
# debootstrap fetches and unpacks them while the build compiles. A pass waits for its root; a
# root that cannot be made fails that pass, with the reason.
for kind in $kinds; do
  ("$server" "$kind" root >"$work/root-$kind.log" 2>&1; echo $? >"$work/root-$kind.rc") &
done

# Warnings fail the build here, so that none slips in unseen. The suites split into parts that
# wait out real bounds (CTest label "waits") come first: their parts run while the rest compiles.
build_begin=$SECONDS
# Line tables are all the debug information a failure's stack trace needs, and compile sooner.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DQUORVANTA_SANITIZE=ON -DQUORVANTA_BENCH=ON -DQUORVANTA_UNITY_BUILD=ON \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
waiting=$(cd "$build" && ctest -N -L waits | sed -n 's|^ *Test *#[0-9]*: \([^/]*\)/.*|\1|p' | sort -u)
# shellcheck disable=SC2086 # one target a word
[ -z "$waiting" ] || cmake --build "$build" -j "$(nproc)" --target $waiting
rm -rf "$logs"
mkdir -p "$logs"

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

# Without a CA of its own, the client library loads the system's whole trust store for every
# link with TLS, though no suite's server is signed by one of them: some 140 certificates parsed
# through the sanitizers' allocator, about 0.1 s a login. The suites see an empty store instead.
: >"$work/no-system-cas.pem"
mkdir -p "$work/no-system-cas"
export SSL_CERT_FILE=$work/no-system-cas.pem SSL_CERT_DIR=$work/no-system-cas

export QUORVANTA_TEST_HOST=127.0.0.1
export QUORVANTA_TEST_ADMIN=quorvanta_admin
export QUORVANTA_TEST_ADMIN_PASSWORD=${QUORVANTA_ADMIN_PASSWORD:-admin}
export QUORVANTA_TEST_SCRIPTS=$root/scripts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Below the system's ephemeral ports (32768-60999 on Linux): a client connection of any suite
# may be given one of those as its own end, and a server then fails to bind it.
first_port=${QUORVANTA_TEST_PORT:-23406}
per_pass=33
# Most entries of a pass wait out bounds; those that compute take one of the machine's CPU
# slots (tests/support/cpu_slot.sh), shared by all passes.
jobs=${QUORVANTA_TEST_JOBS:-8}
export QUORVANTA_CPU_SLOTS=$work/cpu-slots
mkdir -p "$QUORVANTA_CPU_SLOTS"

# ctest_in NAME OPTIONS...: CTest over the build's entries, from a folder of the pass's own, so
# that passes side by side keep their logs apart. The entries start in the order
# tests/CMakeLists.txt gives (the waiting parts first), not by the last run's times, which
# waits for a CPU slot distort; for the same reason the bound on an entry, there to end a hung
# one, counts those waits too.
ctest_in() {
  local dir=$build/passes/$1
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'subdirs("%s")\n' "$build" >"$dir/CTestTestfile.cmake"
  (cd "$dir" && ctest --output-on-failure --timeout 1800 "$@")
}

# Each pass writes "NAME|SECONDS|RESULT" to $work/NAME.result and its output to $logs/NAME.log.
finish() {
  echo "$1|$(($(date +%s) - $2))|$3" >"$work/$1.result"
  echo "--- $1: $3 after $(($(date +%s) - $2)) s"
}

# pass NAME KIND INDEX "CTEST SELECTION" [server options...]: a server of that kind on the first
# port of the kind's block, the selected suites against it, taking their own servers' and
# listeners' ports from the rest of the block; the server stopped again.
pass() {
  local name=$1 kind=$2 index=$3 selection=$4 dir begin rc port last result=passed
  shift 4
  begin=$(date +%s)
  port=$((first_port + index * per_pass))
  last=$((port + per_pass - 1))
  dir=$work/$name
  {
    while [ ! -f "$work/root-$kind.rc" ]; do sleep 1; done
    if [ "$(cat "$work/root-$kind.rc")" != 0 ]; then
      cat "$work/root-$kind.log"
      result="failed (no server root)"
    else
      echo "=== $name: $kind $* on port $port, suites' own ports $((port + 1))-$last"
      if "$server" "$kind" start "$dir" "$port" "$@"; then
        export QUORVANTA_TEST_SERVER=$kind QUORVANTA_TEST_PORT=$port
        export QUORVANTA_TEST_PORTS=$((port + 1))-$last
        # The waiting parts at once; the other entries once everything is built.
        ctest_in "$name" -j "$jobs" -L waits || result=failed
        while [ ! -f "$work/built" ]; do sleep 1; done
        if [ "$(cat "$work/built")" = 0 ]; then
          # shellcheck disable=SC2086 # the selection is several ctest options
          ctest_in "$name" -j "$jobs" $selection || result=failed
        else
          result="failed (the build failed)"
        fi
      else
        result="failed (the server did not start)"
      fi
      "$server" "$kind" stop "$dir"
      rm -rf "$dir"
    fi
  } >"$logs/$name.log" 2>&1 || result=failed
  finish "$name" "$begin" "$result"
}

names=()
echo "=== running side by side; each pass's output goes to $logs/NAME.log and is shown at its end"
for kind in $kinds; do
  case "$kind" in
  mariadb-10.11)
    # The cluster drills start Galera nodes of the machine's own MariaDB; the benchmark's quick
    # run, which only shows that it works, runs here once.
    pass mariadb-10.11 "$kind" 0 "-L db -LE waits" &
    names+=(mariadb-10.11)
    ;;
  mariadb-11.8)
    pass mariadb-11.8-tls "$kind" 1 "-L db -LE waits|cluster|bench" "${with_ca[@]}" &
    names+=(mariadb-11.8-tls)
    ;;
  mysql-9)
    pass mysql-9 "$kind" 2 "-L db -LE waits|cluster|bench" &
    names+=(mysql-9)
    ;;
  *)
    echo "unknown server kind in QUORVANTA_TEST_SERVERS: $kind" >&2
    echo "$kind|0|failed (unknown kind)" >"$work/$kind.result"
    names+=("$kind")
    ;;
  esac
done

# The rest of the build, at a lower priority, so that the waiting parts keep their timing.
rc=0
nice -n 10 cmake --build "$build" -j "$(nproc)" || rc=$?
echo "$rc" >"$work/built"
build_seconds=$((SECONDS - build_begin))
if [ "$rc" != 0 ]; then
  echo "the build failed" >&2
  wait
  exit "$rc"
fi

# The Debian package from a Release build, checked (lintian, contents, installing it). It
# compiles while the suites mostly wait, at a lower priority, so that it takes what they leave.
package() {
  local begin result=passed
  begin=$(date +%s)
  QUORVANTA_PACKAGE_BUILD_DIR=${QUORVANTA_PACKAGE_BUILD_DIR:-$build-package} \
    nice -n 10 "$root/scripts/package.sh" >"$logs/package.log" 2>&1 || result=failed
  finish package "$begin" "$result"
}
package &
names+=(package)

no_server() {
  local begin result=passed
  begin=$(date +%s)
  ctest_in no-server -j 2 -LE db >"$logs/no-server.log" 2>&1 || result=failed
  finish no-server "$begin" "$result"
}
no_server &
names+=(no-server)
wait

failed=0
for name in "${names[@]}"; do
  [ -f "$logs/$name.log" ] || continue
  echo
  echo "===== $name ($logs/$name.log)"
  cat "$logs/$name.log"
done
echo
printf '%-18s %8s  %s\n' pass time result
printf '%-18s %6s s  %s\n' build "$build_seconds" "passed (the waiting parts ran meanwhile)"
for name in "${names[@]}"; do
  IFS='|' read -r _ seconds result <"$work/$name.result" || { seconds=0 result="failed (no result)"; }
  printf '%-18s %6s s  %s\n' "$name" "$seconds" "$result"
  [ "$result" = passed ] || failed=1
done
printf '%-18s %6s s\n' "in all" "$SECONDS"
exit "$failed"
