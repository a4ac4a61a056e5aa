#!/usr/bin/env bash
# Fuzzes every target with libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer on)
# for a while each, and merges what it found new into the saved corpora under tests/fuzz/corpus.
#   scripts/fuzz.sh [seconds per target, default 60] [target ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(port_text crypto text_rules server_message login)

"$root/scripts/install-deps.sh"
need=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"
fi

build=${QUORVANTA_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVANTA_FUZZ=ON -DQUORVANTA_SANITIZE=ON >/dev/null
for t in "${targets[@]}"; do
  cmake --build "$build" --target "fuzz_$t" -j "$(nproc)" >/dev/null
done

export QT_QPA_PLATFORM=offscreen
failed=0
for t in "${targets[@]}"; do
  corpus="$root/tests/fuzz/corpus/$t"
  found=$(mktemp -d)
  log=$(mktemp)
  echo "== fuzz_$t for ${seconds}s"
  status=0
  options=()
  [ -f "$root/tests/fuzz/$t.dict" ] && options+=(-dict="$root/tests/fuzz/$t.dict")
  # The login's scripts reach 16 MB packets from small inputs, and its runs start threads.
  [ "$t" = login ] && options+=(-max_len=16384 -rss_limit_mb=4096 -timeout=30)
  (cd "$build" && "$build/tests/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" "$found" "$corpus") \
    >"$log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|property failed|SUMMARY|artifact_prefix|Test unit written)' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "   FAILED (exit $status); the input that broke it is named above, in $build"
    failed=1
  fi
  "$build/tests/fuzz_$t" -merge=1 "$corpus" "$found" >/dev/null 2>&1
  rm -rf "$found" "$log"
  echo "   corpus: $(ls "$corpus" | wc -l) inputs"
done
exit $failed
