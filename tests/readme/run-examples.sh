#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the examples of README.md and docs/*.md as a user runs them after the
# Quick start: each file is a session of its own, in a shell started in the
# sources' folder (whose build/ is the build), with an empty home and
# nothing else prepared: no simulator started, nothing put on PATH, no
# display. What an example needs first, the file must say and do before it.
#
# The marks, each an HTML comment on a line of its own before an indented
# block:
#   <!-- example -->            the block is run by bash (-e, pipefail); it must exit 0
#   <!-- example: exits N -->   ... it must exit N
#   <!-- example: run twice in a row -->
#   <!-- example: setup -->     run, then run again before every later block of its file
#                               (the steps a user takes once in each shell)
#   <!-- example: own terminal, ready at "TEXT" -->
#   <!-- example: own terminal, ready when: COMMAND -->
#                               started in the background, as in a terminal of its own;
#                               the next block waits until TEXT is in its output, or
#                               until COMMAND succeeds
#   <!-- ctrl-c -->             (no block) the last terminal still running gets SIGINT,
#                               as Ctrl-C there, and must end with status 0; the others
#                               get it at the end of their file
#   <!-- output -->             what the last example or stopped terminal printed: each
#                               line of the block, its numbers aside, must be a line of
#                               that output (a line with "..." is left out)
#   <!-- not run: REASON -->    a command no test can run here (a real device, a
#                               package being installed, a display)
# An indented block that starts with a command and has no mark fails.
#
# The files' fixed ports (1502, 1503, 9782) are those of a network
# namespace of the test's own. Where none can be made, or a program the
# examples call is missing, it says why and is skipped (77); under CI=true
# a missing program fails it instead, since the test command installs them.
# Usage: tests/readme/run-examples.sh BUILD SOURCE
set -uo pipefail
build=$(cd "${1:?usage: $0 BUILD SOURCE}" && pwd)
source=$(cd "${2:?usage: $0 BUILD SOURCE}" && pwd)
documents=("$source/README.md" "$source"/docs/*.md)

# The blocks of a file, as records: "@KIND LINE NOTE", "|" and each line of
# the block without its indent, then "@end".
blocks() { # FILE
    awk '
        function close_block() {
            if (inside && kind != "") print "@end"
            inside = 0; kind = ""; blanks = 0
        }
        /^<!-- (example|not run|ctrl-c|output)(: .*)? -->$/ {
            close_block()
            if (pending != "") print "@orphan " pending_line "\n@end"
            mark = $0; sub(/^<!-- /, "", mark); sub(/ -->$/, "", mark)
            if (mark == "ctrl-c") { print "@ctrlc " NR "\n@end"; next }
            pending = mark; pending_line = NR; next
        }
        /^    / {
            line = substr($0, 5)
            if (!inside) {
                inside = 1
                if (pending != "") {
                    note = pending; k = note; sub(/:.*/, "", k); sub(/^[^:]*:? ?/, "", note)
                    kind = (k == "not run") ? "notrun" : k
                    print "@" kind " " pending_line " " note
                    pending = ""
                } else if (line ~ /^(sudo |env [^ ]+ )?(brindle|brindle-sim|bash|sh|cmake|cpack|git|apt-get|tshark|wireshark|jq|curl|printf|mkdir|cp|cat|tail|grep|kill|export|cd|xvfb-run|man|systemctl|modprobe|comedi_config|gtk-launch|build\/|scripts\/|tests\/|packaging\/)([ \/]|$)/) {
                    kind = "unmarked"; print "@unmarked " NR
                }
            }
            if (kind != "") { for (; blanks > 0; blanks--) print "|"; print "|" line }
            next
        }
        /^$/ { if (inside) blanks++; next }
        {
            close_block()
            if (pending != "") { print "@orphan " pending_line "\n@end"; pending = "" }
        }
        END { close_block(); if (pending != "") print "@orphan " pending_line "\n@end" }' "$1"
}

if [ -z "${BRINDLE_EXAMPLES_INSIDE:-}" ]; then
    # What the examples call, and the Debian package that has it.
    missing=()
    command -v ip >/dev/null || missing+=("ip (iproute2), to bring up the namespace's loopback")
    for tool in jq:jq tshark:tshark curl:curl; do
        for document in "${documents[@]}"; do
            if blocks "$document" | awk '/^@/ { keep = $1 == "@example" || $1 == "@setup" } keep && /^\|/' |
                grep -qw "${tool%%:*}"; then
                command -v "${tool%%:*}" >/dev/null ||
                    missing+=("${tool%%:*} (${tool#*:}), which ${document#"$source"/}'s examples call")
                break
            fi
        done
    done
    if [ ${#missing[@]} -gt 0 ]; then
        printf 'readme_examples: missing: %s\n' "${missing[@]}"
        if [ "${CI:-}" = true ]; then
            echo "readme_examples: FAILED: under CI the test command installs these (scripts/test.sh)"
            exit 1
        fi
        echo "readme_examples: skipped (scripts/test.sh installs them)"
        exit 77
    fi
    # A network namespace: as root, or as a user where user namespaces are
    # allowed (not in a chroot).
    if unshare --net true 2>/dev/null; then
        namespace=(unshare --net)
    elif unshare --user --map-root-user --net true 2>/dev/null; then
        namespace=(unshare --user --map-root-user --net)
    else
        echo "readme_examples: skipped: no network namespace can be made here" \
            "($(unshare --net true 2>&1 | head -n 1)), and the examples' fixed ports" \
            "(1502, 1503, 9782) may be taken on the machine's own loopback"
        exit 77
    fi
    exec env BRINDLE_EXAMPLES_INSIDE=1 "${namespace[@]}" bash "$0" "$build" "$source"
fi

ip link set lo up || exit 1
set -m # each example and terminal in a process group of its own, which Ctrl-C reaches
work=$(mktemp -d "${TMPDIR:-/tmp}/brindle-examples.XXXXXX")
terminals=()
harness=$BASHPID
cleanup() {
    # Only this shell's own: a subshell just forked runs it on a signal that
    # comes before it has let go of the traps it was born with.
    [ "$BASHPID" = "$harness" ] || return 0
    local pid
    for pid in "${terminals[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

# The sources' folder after the Quick start: the sources, and the build in build/.
checkout=$work/brindle
mkdir -p "$checkout"
for entry in "$source"/* "$source"/.[!.]*; do
    case $(basename "$entry") in build | .git | '.[!.]*') ;; *) ln -s "$entry" "$checkout/" ;; esac
done
ln -s "$build" "$checkout/build"
# A user's shell has no display and nothing of the test's.
clean_env=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u BRINDLE_EXAMPLES_INSIDE)

failures=0
count=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
show() { # FILE: at most 60 lines of it, indented
    local lines
    lines=$(wc -l <"$1")
    sed -n '1,60s/^/    /p' "$1"
    [ "$lines" -le 60 ] || echo "    ... ($lines lines)"
}
normalize() { sed -E 's/[0-9]+(\.[0-9]+)?/#/g; s/[[:space:]]+/ /g; s/^ //; s/ $//'; }

last_output=
prelude=
home=
script_of() { # NAME BLOCK: the file bash runs for a block
    local file=$work/$1.sh
    { echo "set -eo pipefail"; printf '%s' "$prelude"; printf '%s\n' "$2"; } >"$file"
    echo "$file"
}
run_here() { # SCRIPT OUT: runs a script as the user's shell does, with a deadline
    local pid status
    (cd "$checkout" && exec "${clean_env[@]}" HOME="$home" timeout 300 bash "$1") </dev/null >"$2" 2>&1 &
    pid=$!
    wait "$pid"
    status=$?
    # What it started in the background, it must have stopped: a simulator
    # left running would hold the port of the next example. One that was
    # told to stop is given until a deadline to end.
    local deadline=$((SECONDS + 10))
    while kill -0 -- "-$pid" 2>/dev/null; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            kill -KILL -- "-$pid" 2>/dev/null
            echo "(the example left processes running)" >>"$2"
            return 125
        fi
        sleep 0.1
    done
    return "$status"
}

start_terminal() { # LINE NOTE BLOCK
    local term=$tag-terminal-$1 note=$2 script pid ready
    script=$(script_of "$term" "$3")
    (cd "$checkout" && exec "${clean_env[@]}" HOME="$home" bash "$script") </dev/null >"$work/$term.out" 2>&1 &
    pid=$!
    ready=${note#own terminal, }
    local deadline=$((SECONDS + 60))
    while :; do
        case $ready in
            'ready at "'*'"')
                local text=${ready#ready at \"}
                grep -qF -- "${text%\"}" "$work/$term.out" && break
                ;;
            'ready when: '*)
                local condition=$work/$term.ready.sh
                { printf '%s' "$prelude"; printf '%s\n' "${ready#ready when: }"; } >"$condition"
                (cd "$checkout" && "${clean_env[@]}" HOME="$home" bash "$condition") </dev/null >/dev/null 2>&1 && break
                ;;
            *)
                fail "$name:$1: a terminal must say when it is ready: $note"
                kill -KILL -- "-$pid" 2>/dev/null
                return
                ;;
        esac
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            fail "$name:$1: the terminal ended (status $?) before it was ready:"
            show "$work/$term.out"
            return
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            kill -KILL -- "-$pid" 2>/dev/null
            fail "$name:$1: the terminal was not ready within 60 s ($ready):"
            show "$work/$term.out"
            return
        fi
        sleep 0.1
    done
    terminals+=("$pid")
    terminal_names+=("$term")
    echo "ok: started, $ready"
}

ctrl_c() { # the last terminal still running
    local last=$((${#terminals[@]} - 1))
    if [ "$last" -lt 0 ]; then
        fail "$name: a Ctrl-C with no terminal running"
        return
    fi
    local pid=${terminals[$last]} term=${terminal_names[$last]} status
    unset "terminals[$last]" "terminal_names[$last]"
    terminals=("${terminals[@]}") terminal_names=("${terminal_names[@]}")
    echo "== Ctrl-C in $term"
    kill -INT -- "-$pid" 2>/dev/null
    # A deadline, should Ctrl-C not end it.
    local deadline=$((SECONDS + 60))
    while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid"
    status=$?
    show "$work/$term.out"
    last_output=$work/$term.out
    if [ "$status" != 0 ]; then
        fail "$name: $term ended with status $status on Ctrl-C"
    else
        echo "ok"
    fi
}

run_example() { # LINE NOTE BLOCK
    local line=$1 note=$2 expected=0 runs=1 status out script
    case $note in
        'exits '*) expected=${note#exits } ;;
        'run twice in a row') runs=2 ;;
        '' | setup) ;;
        *) fail "$name:$line: an unknown note: $note" && return ;;
    esac
    script=$(script_of "$tag-example-$line" "$3")
    out=$work/$tag-example-$line.out
    for _ in $(seq "$runs"); do
        run_here "$script" "$out"
        status=$?
        [ "$status" = "$expected" ] || break
    done
    show "$out"
    last_output=$out
    if [ "$status" != "$expected" ]; then
        fail "$name:$line: exit status $status, $expected expected"
        return
    fi
    [ "$note" = setup ] && prelude+=$3$'\n'
    echo "ok"
}

check_output() { # LINE BLOCK
    if [ -z "$last_output" ]; then
        fail "$name:$1: an output with no example before it"
        return
    fi
    local actual wanted missing=
    actual=$(normalize <"$last_output")
    while IFS= read -r wanted; do
        [[ -z "$wanted" || "$wanted" == *...* ]] && continue
        grep -qxF -- "$(normalize <<<"$wanted")" <<<"$actual" || missing+="    $wanted"$'\n'
    done <<<"$2"
    if [ -n "$missing" ]; then
        fail "$name:$1: the output shown is not what the example printed; these lines are not in it:"
        printf '%s' "$missing"
    else
        echo "ok: the output shown is the example's"
    fi
}

for document in "${documents[@]}"; do
    name=${document#"$source"/}
    echo "==== $name"
    prelude=
    last_output=
    terminals=()
    terminal_names=()
    tag=$(echo "$name" | tr / -)
    home=$work/home-$tag
    mkdir -p "$home"
    records=$(blocks "$document")
    kind=
    block=
    while IFS= read -r record; do
        case $record in
            '@end')
                case $kind in
                    example | setup)
                        count=$((count + 1))
                        echo "== $name:$line${note:+ ($note)}:"
                        printf '%s\n' "$block" | sed 's/^/    /'
                        if [[ "$note" == "own terminal, "* ]]; then
                            start_terminal "$line" "$note" "$block"
                        else
                            run_example "$line" "$note" "$block"
                        fi
                        ;;
                    ctrlc) ctrl_c ;;
                    output) check_output "$line" "$block" ;;
                    notrun) [ -n "$note" ] || fail "$name:$line: a block not run must say why" ;;
                    unmarked) fail "$name:$line: a command with no mark (example or not run): $block" ;;
                    orphan) fail "$name:$line: a mark with no block after it" ;;
                esac
                kind=
                ;;
            '@'*)
                read -r kind line note <<<"${record#@}"
                block=
                ;;
            '|'*) block+=${block:+$'\n'}${record#|} ;;
        esac
    done <<<"$records"
    while [ ${#terminals[@]} -gt 0 ]; do ctrl_c; done
done
echo "$count examples, $failures failed"
[ "$count" -gt 0 ] || exit 1
[ "$failures" = 0 ]
