#!/usr/bin/env bash
# Makes the Debian package from a Release build (`cpack -G DEB`) and checks it: lintian reports
# no error and no warning; it holds the program, its desktop entry, its icon, its manual page,
# its AppStream metadata and its copyright and change log; the desktop entry and the metadata
# pass their validators; the manual page names exactly the options --help names; its fields
# come from the project; its dependencies, found by dpkg-shlibdeps, name Qt and the MySQL
# client library; and dpkg installs it into a throwaway root that knows the packages installed
# here, so the dependencies are checked, not forced, and man finds the page there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVANTA_PACKAGE_BUILD_DIR:-$root/build-package}
fail() { echo "package check failed: $*" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANTA_TESTS=OFF \
  -DQUORVANTA_BENCH=OFF -DQUORVANTA_UNITY_BUILD=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/quorvanta_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/quorvanta_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single quorvanta_*.deb"
deb=${debs[0]}

lintian --fail-on error,warning "$deb" || fail "lintian reports errors or warnings"

desktop=usr/share/applications/quorvanta.desktop
metainfo=usr/share/metainfo/example.quorvanta.Quorvanta.metainfo.xml
manual=usr/share/man/man1/Quorvanta.1.gz
expected=$(printf './%s\n' usr/bin/Quorvanta $desktop usr/share/doc/quorvanta/changelog.gz \
  usr/share/doc/quorvanta/copyright usr/share/icons/hicolor/scalable/apps/quorvanta.svg \
  $metainfo $manual | sort)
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
unpacked=$(mktemp -d /tmp/quorvanta-unpacked.XXXXXX)
trap 'rm -rf "$throwaway" "$unpacked"' EXIT

# The desktop entry, the metadata and the page as the package holds them. The validator must not
# fetch the screenshot: the machines that run this may have no way out.
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$unpacked/$metainfo" || fail "appstreamcli rejects the metadata"
grep -q "<launchable type=\"desktop-id\">$(basename $desktop)</launchable>" "$unpacked/$metainfo" ||
  fail "the metadata does not name the desktop entry"

# The options the program takes are those its --help lists; the page, and --help's own text,
# name exactly these: the hand-written parts of the page (app/package/Quorvanta.h2m) and the
# description must not keep an option the program dropped.
options() { grep -oE -- '--[a-z][a-z0-9-]*' | sort -u; }
help=$("$build/app/Quorvanta" --help)
taken=$(sed -n '/^Options:/,$p' <<<"$help" | grep -oE -- '^ +(-[a-zA-Z], )?--[a-z][a-z0-9-]*' |
  options)
page=$(zcat "$unpacked/$manual" | groff -man -Tascii -rHY=0 -rLL=2000n -P-cbou 2>/dev/null)
for named in "manual page:$(options <<<"$page")" "--help text:$(options <<<"$help")"; do
  [ -n "$taken" ] && [ "${named#*:}" = "$taken" ] || fail "the ${named%%:*} names the options
${named#*:}
and the program takes
$taken"
done
for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'PROTECTION IN TRANSIT' 'EXIT STATUS' FILES; do
  grep -qx "$section" <<<"$page" || fail "the manual page has no section $section"
done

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
[ "$(man --manpath="$throwaway/usr/share/man" -w Quorvanta)" = "$throwaway/$manual" ] ||
  fail "man Quorvanta does not find the installed page"
echo "package $(basename "$deb"): lintian without errors or warnings, contents, fields and" \
  "Depends as expected, desktop entry, metadata and manual page valid, installs with dpkg"
