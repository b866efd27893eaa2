#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds Brindle in fresh folders and runs every
# test twice: in the normal build, and in a build with AddressSanitizer and
# UndefinedBehaviorSanitizer; checks what the normal build installs and the
# Debian package made of it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# With the tools that check an installed Brindle and its Debian package, and
# those that boot a kernel for the tests on real board drivers, the
# Prometheus server that scrapes `brindle serve` and systemd's checks of
# its unit, tshark, which reads the captures, and curl, with which the
# documentation's examples read what `brindle serve` serves.
"$root/scripts/install-deps.sh" desktop-file-utils appstream lintian dpkg-dev file man-db \
    qemu-system-x86 busybox-static kmod jq iproute2 procps prometheus systemd tshark curl

work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# Every stage runs that can, whatever an earlier one gave, so that one
# failure hides nothing: the stages that failed are listed at the end, and
# the command fails if any did. A build that failed leaves its tests out.
failed=()
stage() { # NAME COMMAND...: false when it failed
    local name=$1
    shift
    echo "== $name"
    "$@" && return 0
    failed+=("$name")
    echo "== $name: FAILED" >&2
    return 1
}
tests_in() { # BUILD_DIR: its tests, then what each that was skipped said
    local status=0
    (cd "$1" && ctest --output-on-failure -j"$jobs") | tee "$1/ctest.out" || status=$?
    # ctest shows no skipped test's output: its reason is in the log.
    local name
    for name in $(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$1/ctest.out"); do
        echo "== skipped: $name"
        awk -v name="$name" '$0 ~ "^[0-9]+/[0-9]+ Testing: " name "$" { on = 1 }
            on && /^<end of output>$/ { exit }
            on { print }' "$1/Testing/Temporary/LastTest.log"
    done
    return $status
}

if stage "normal build" "$root/scripts/build.sh" "$work/normal"; then
    stage "normal build's tests" tests_in "$work/normal" || true
    stage "installed files and the Debian package" \
        "$root/packaging/check-install.sh" "$work/normal" || true
fi

if stage "sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer)" \
    "$root/scripts/build.sh" "$work/sanitize" -DBRINDLE_SANITIZE=ON; then
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp"
    stage "sanitizer build's tests" tests_in "$work/sanitize" || true
fi

if [ ${#failed[@]} -gt 0 ]; then
    echo "== failed:" >&2
    printf '   %s\n' "${failed[@]}" >&2
    exit 1
fi
echo "== every stage passed"
