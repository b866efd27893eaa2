#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the PNG icons from brindle.svg (needs rsvg-convert, Debian's
# librsvg2-bin). The PNGs are committed; run this after changing the SVG.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for size in 48 256; do
    rsvg-convert -w "$size" -h "$size" "$here/brindle.svg" -o "$here/brindle-$size.png"
done
