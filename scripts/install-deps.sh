#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing, packaging and running need; does nothing
# when all of them are present. Pass --screen to add the virtual X server used for screenshots.
set -euo pipefail
packages=(qt6-base-dev qt6-base-private-dev libmariadb-dev mariadb-server mariadb-client pkg-config cmake g++ ninja-build openssl
  dpkg-dev file lintian libssl-dev)
# The manual page (help2man) and the package check's validators and page reader.
packages+=(help2man appstream desktop-file-utils man-db groff-base)
# The cluster drills: Galera's replication library, and what its state transfer script runs.
packages+=(galera-4 rsync iproute2)
# The Debian roots of the newer servers (scripts/server.sh).
packages+=(debootstrap)
# The test command finds and stops what it started by process (pgrep).
packages+=(procps)
# The desktop suite: a virtual X server of its own, spoken to as a window manager does.
packages+=(xvfb libxcb1-dev)
[ "${1:-}" = "--screen" ] && packages+=(xvfb)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# A system-wide MariaDB must not start as a side effect of the install.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  # Removed again however the install ends: left behind, it would block every later service start.
  trap '$sudo rm -f "$policy"' EXIT
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod +x "$policy"
fi
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
exit 0
