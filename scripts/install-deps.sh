#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running need; does nothing when
# all of them are present. Pass --screen to add the virtual X server used for screenshots.
set -euo pipefail
packages=(qt6-base-dev libmariadb-dev mariadb-server mariadb-client pkg-config cmake g++ ninja-build openssl libssl-dev)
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
added_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod +x "$policy"
  added_policy=1
fi
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
[ -n "$added_policy" ] && $sudo rm -f "$policy"
exit 0
