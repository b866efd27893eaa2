#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from this checkout: installs what building and
# packaging need (dpkg-dev for the library dependencies, file), builds a
# release in build-package/ and runs cpack there. Prints the package's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" dpkg-dev file
build="$root/build-package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && rm -f brindle_*.deb && cpack -G DEB >/dev/null)
ls "$build"/brindle_*.deb
