#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `cmake --install` from a build that holds only some targets: a build of
# the two programs alone (the run command builds no more) installs the
# same files as a whole build, and a build that lacks one of them refuses
# before it copies anything. The part builds are fresh build trees of the
# same sources, each given the whole build's programs, as a build of those
# targets alone leaves them.
# Usage: tests/packaging/install-from-part.sh SOURCE BUILD WORK BRINDLE BRINDLE_SIM
set -euo pipefail
source=$1 build=$2 work=$3 brindle=$4 sim=$5
fail() {
    echo "install-from-part: $*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"

files() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort); }
cmake --install "$build" --prefix "$work/whole" >/dev/null
whole=$(files "$work/whole")
[ -n "$whole" ] || fail "the whole build installed nothing"

part() { # NAME PROGRAM...: a fresh tree with those programs in it
    local tree=$work/$1-tree program
    shift
    cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    for program in "$@"; do
        mkdir -p "$tree/$(dirname "${program#"$build"/}")"
        cp -p "$program" "$tree/${program#"$build"/}"
    done
}

# Without brindle-sim: a refusal that names it, and nothing copied.
part one "$brindle"
if out=$(cmake --install "$work/one-tree" --prefix "$work/one" 2>&1); then
    fail "a build without brindle-sim installed: $out"
fi
# CMake wraps its message where the build's path makes it long.
tr -s ' \n' '  ' <<<"$out" | grep -q 'brindle-sim is not built' ||
    fail "the refusal does not name brindle-sim: $out"
[ -z "$(find "$work/one" -mindepth 1 2>/dev/null)" ] ||
    fail "a refused install copied: $(files "$work/one" | tr '\n' ' ')"
echo "install-from-part: without brindle-sim, refused before copying anything"

# The two programs alone: everything a whole build installs.
part programs "$brindle" "$sim"
out=$(cmake --install "$work/programs-tree" --prefix "$work/programs" 2>&1) ||
    fail "a build of the two programs did not install: $out"
[ "$(files "$work/programs")" = "$whole" ] || fail "the programs' build installed other files:
$(diff <(echo "$whole") <(files "$work/programs") || true)"
for page in "$work"/programs/share/man/man1/*.gz; do
    cmp -s "$page" "$work/whole/share/man/man1/$(basename "$page")" ||
        fail "$(basename "$page") differs from the whole build's"
done
echo "install-from-part: a build of the two programs installs what a whole build does"
