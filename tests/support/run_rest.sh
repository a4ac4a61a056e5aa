#!/usr/bin/env bash
# The last CTest entry of a suite split into parts (tests/CMakeLists.txt, PARTS): runs every test
# function and every row of the suite that no part names, so that a case added later runs too.
#
#   run_rest.sh SUITE [NAMED...]   each NAMED is a function ("timeouts") or a row ("timeouts:tag")
set -euo pipefail
suite=${1:?usage: run_rest.sh SUITE [FUNCTION | FUNCTION:ROW]...}
shift
declare -A named=()
for item in "$@"; do named[$item]=1; done

# QtTest lists "Class function" or "Class function row" a line; class and function names
# have no blanks, rows may.
listing=$("$suite" -datatags)
rest=()
declare -A partly=()
while IFS= read -r line; do
  [ -n "$line" ] || continue
  entry=${line#* }
  fn=${entry%% *}
  row=""
  [ "$entry" = "$fn" ] || row=${entry#* }
  [ -z "${named[$fn]:-}" ] || continue
  if [ -z "$row" ]; then
    rest+=("$fn")
  elif [ -z "${named[$fn:$row]:-}" ]; then
    rest+=("$fn:$row")
  else
    partly[$fn]=1
  fi
done <<<"$listing"

# A function none of whose rows is named runs whole, once.
args=()
declare -A seen=()
for item in "${rest[@]}"; do
  fn=${item%%:*}
  if [ -n "${partly[$fn]:-}" ]; then
    args+=("$item")
  elif [ -z "${seen[$fn]:-}" ]; then
    seen[$fn]=1
    args+=("$fn")
  fi
done

if [ ${#args[@]} -eq 0 ]; then
  echo "every case of $(basename "$suite") runs in its named parts"
  exit 0
fi
exec "$suite" "${args[@]}"
