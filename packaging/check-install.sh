#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a temporary prefix and checks what
# is there: the file list, the installed programs (help with no display, a
# socket run against the installed simulator), the desktop entry, the
# AppStream metainfo and the manual pages with Debian's validators; then
# builds the Debian package and has lintian check it (no errors).
# Usage: packaging/check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
. "$(dirname "$0")/../scripts/sim.sh"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/brindle-install.XXXXXX")
sim_pid=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$prefix"
}
trap cleanup EXIT
fail() {
    echo "check-install: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/brindle
bin/brindle-sim
share/applications/brindle.desktop
share/doc/brindle/changelog.Debian.gz
share/doc/brindle/copyright
share/icons/hicolor/256x256/apps/brindle.png
share/icons/hicolor/48x48/apps/brindle.png
share/icons/hicolor/scalable/apps/brindle.svg
share/man/man1/brindle-sim.1.gz
share/man/man1/brindle.1.gz
share/metainfo/io.github.brindle_dio.Brindle.metainfo.xml"
actual=$(cd "$prefix" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"
echo "installed files: as expected"

# The installed programs, with no display of any kind.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
run "$prefix/bin/brindle" --help | grep -q 'brindle run TEST' || fail "brindle --help"
out=$(mktemp "${TMPDIR:-/tmp}/brindle-sim.XXXXXX")
start_sim "$prefix/bin/brindle-sim" "$out" --no-serial --tcp 127.0.0.1:0 || true
address=$(awk '/^tcp /{print $2}' "$out")
rm -f "$out"
[ -n "$address" ] || fail "the installed brindle-sim did not start"
report=$(run "$prefix/bin/brindle" run socket --host "${address%:*}" --port "${address##*:}" \
    --duration 300 --json) || fail "the installed brindle run socket failed"
grep -q '"completed": true' <<<"$report" || fail "brindle run socket: $report"
echo "installed programs: --help and a socket run against brindle-sim"

desktop-file-validate "$prefix/share/applications/brindle.desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.brindle_dio.Brindle.metainfo.xml"
for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    MANWIDTH=80 man -l "$page" | grep -q '^NAME' || fail "$(basename "$page") does not render"
done
echo "desktop entry, metainfo, manual pages: valid"

log=$(cd "$build" && rm -f brindle_*.deb && cpack -G DEB 2>&1) || fail "cpack: $log"
deb=$(ls "$build"/brindle_*.deb)
status=0
findings=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$findings" || true
[ "$status" -eq 0 ] || fail "lintian found errors in $deb"
echo "package: $(basename "$deb"), no lintian errors"
