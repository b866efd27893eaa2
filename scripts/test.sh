#!/usr/bin/env bash
# Installs what is missing, builds Brindle in a fresh folder and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/brindle-build.XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$root/scripts/build.sh" "$dir"
export QT_QPA_PLATFORM=offscreen
(cd "$dir" && ctest --output-on-failure -j"$(nproc)")
