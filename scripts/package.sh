#!/usr/bin/env bash
# Makes the Debian package from a Release build (`cpack -G DEB`) and checks it: lintian reports
# no error; it holds the program, its desktop entry, its icon and its copyright and change log;
# its fields come from the project; its dependencies, found by dpkg-shlibdeps, name Qt and the
# MySQL client library; and dpkg installs it into a throwaway root that knows the packages
# installed here, so the dependencies are checked, not forced.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANTA_PACKAGE_BUILD_DIR:-$root/build-package}
fail() { echo "package check failed: $*" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANTA_TESTS=OFF \
  -DQUORVANTA_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/quorvanta_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/quorvanta_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single quorvanta_*.deb"
deb=${debs[0]}

lintian --fail-on error "$deb" || fail "lintian reports errors"

expected=$(printf '%s\n' ./usr/bin/Quorvanta ./usr/share/applications/quorvanta.desktop \
  ./usr/share/doc/quorvanta/changelog.gz ./usr/share/doc/quorvanta/copyright \
  ./usr/share/icons/hicolor/scalable/apps/quorvanta.svg)
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$expected" ] || fail "dpkg-deb -c lists other files:
$files"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the version is not the project's $version"
[ "$(dpkg-deb -f "$deb" Package)" = quorvanta ] || fail "the package is not named quorvanta"
dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<]+ <[^@>]+@[^>]+>$' || fail "no maintainer"
[ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 1 ] || fail "no long description"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libmariadb3 libssl3 libqt6widgets6 libqt6core6 libc6; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

throwaway=$(mktemp -d /tmp/quorvanta-dpkg-root.XXXXXX)
trap 'rm -rf "$throwaway"' EXIT
mkdir -p "$throwaway/var/lib/dpkg/info" "$throwaway/var/lib/dpkg/updates"
cp /var/lib/dpkg/status "$throwaway/var/lib/dpkg/status"
touch "$throwaway/var/lib/dpkg/available"
# The copied status has no file lists, of which dpkg warns for every package: kept for a failure.
dpkg --root="$throwaway" --force-not-root --force-script-chrootless -i "$deb" \
  >"$throwaway/dpkg.log" 2>&1 || fail "dpkg does not install it: $(grep -v 'files list file' "$throwaway/dpkg.log")"
dpkg --root="$throwaway" -s quorvanta | grep -qx 'Status: install ok installed' ||
  fail "dpkg does not show it installed"
[ -x "$throwaway/usr/bin/Quorvanta" ] || fail "the installed program is not executable"
if ldd "$throwaway/usr/bin/Quorvanta" | grep -q 'not found'; then
  fail "the installed program misses libraries"
fi
echo "package $(basename "$deb"): lintian without errors, contents, fields and Depends as" \
  "expected, installs with dpkg"
