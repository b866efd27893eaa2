#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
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
lib/systemd/system/brindle-serve.service
share/applications/io.github.brindle_dio.brindle.desktop
share/doc/brindle/changelog.Debian.gz
share/doc/brindle/copyright
share/doc/brindle/examples/brindle-serve.example.toml
share/icons/hicolor/256x256/apps/brindle.png
share/icons/hicolor/48x48/apps/brindle.png
share/icons/hicolor/scalable/apps/brindle.svg
share/man/man1/brindle-sim.1.gz
share/man/man1/brindle.1.gz
share/metainfo/io.github.brindle_dio.brindle.metainfo.xml"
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
    --duration 300ms --json) || fail "the installed brindle run socket failed"
grep -q '"completed": true' <<<"$report" || fail "brindle run socket: $report"
echo "installed programs: --help and a socket run against brindle-sim"

entry=$prefix/share/applications/io.github.brindle_dio.brindle.desktop
findings=$(desktop-file-validate "$entry" 2>&1) || fail "desktop entry: $findings"
[ -z "$findings" ] || fail "desktop entry: $findings"
echo "desktop entry: valid (desktop-file-validate)"
metainfo=$prefix/share/metainfo/io.github.brindle_dio.brindle.metainfo.xml
findings=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) ||
    fail "metainfo: $findings"
grep -q '^[IWEP]:' <<<"$findings" && fail "metainfo: $findings"
echo "metainfo: valid with no pedantic hint (appstreamcli validate --no-net --pedantic)"
for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
    MANWIDTH=80 man -l "$page" | grep -q '^NAME' || fail "$(basename "$page") does not render"
done
echo "manual pages: render with no warning (man --warnings)"

# Without the tools that read the libraries' dependencies, the package is
# refused rather than built with none: the check cpack runs first, with
# those tools hidden from it.
hidden=$(mktemp -d "${TMPDIR:-/tmp}/brindle-path.XXXXXX")
for tool in /usr/bin/*; do
    case $(basename "$tool") in dpkg-shlibdeps | file) ;; *) ln -s "$tool" "$hidden/" ;; esac
done
refusal=$(env PATH="$hidden" cmake -P "$(dirname "$0")/package-tools.cmake" 2>&1) &&
    fail "the package check did not refuse without dpkg-shlibdeps and file"
rm -rf "$hidden"
grep -q 'sudo apt-get install dpkg-dev file' <<<"$(tr -s ' \n' '  ' <<<"$refusal")" ||
    fail "package check: $refusal"
echo "package tools: a package is refused without dpkg-shlibdeps and file, naming what to install"

log=$(cd "$build" && rm -f brindle_*.deb && cpack -G DEB 2>&1) || fail "cpack: $log"
grep -q 'package-tools.cmake' <<<"$log" || fail "cpack did not check for its tools: $log"
deb=$(ls "$build"/brindle_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'libqt6widgets6' <<<"$depends" || fail "the package does not depend on its libraries: $depends"
status=0
findings=$(lintian --pedantic -I --fail-on error "$deb" 2>&1) || status=$?
findings=$(grep -v 'running with root privileges' <<<"$findings" || true)
[ "$status" -eq 0 ] || fail "lintian found errors in $deb: $findings"
# The findings left: one asks for a Debian bug that an upload to the
# archive closes; the other for an init.d script beside the unit of
# `brindle serve`, whose sandbox (a dynamic user, a read-only system, no
# capability) only systemd gives.
unexpected=$(grep -v -e 'initial-upload-closes-no-bugs' \
    -e 'package-supports-alternative-init-but-no-init.d-script .*brindle-serve.service' \
    <<<"$findings" || true)
[ -z "$unexpected" ] || fail "lintian --pedantic: $unexpected"
echo "package: $(basename "$deb"), depends on its libraries; lintian --pedantic: no finding but initial-upload-closes-no-bugs and no init.d script for the unit"
