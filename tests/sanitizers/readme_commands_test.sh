#!/usr/bin/env bash
# The README's sanitizer commands are the ones scripts/sanitizers.sh runs:
# the same cmake and ctest commands, in the same order. Configures nothing.
set -euo pipefail
root="${1:?usage: readme_commands_test.sh <source folder>}"

# Logical commands (continuation lines joined, blanks squeezed) that start
# with cmake or ctest, one a line.
commands() {
    sed -e 's/^[[:space:]]*//' | awk '
        { line = (pending == "" ? $0 : pending " " $0) }
        /\\$/ { sub(/[[:space:]]*\\$/, "", line); pending = line; next }
        { pending = ""; print line }' |
        tr -s ' \t' ' ' | grep -E '^(cmake|ctest) ' || true
}

# The README's section: from "Sanitizer builds" to the next heading; its
# commands are the indented lines.
readme=$(awk '/^Sanitizer builds/ { on = 1 } on && /^## / { exit } on' "$root/README.md" |
    grep -E '^    ' | commands)
script=$(commands < "$root/scripts/sanitizers.sh")

if [ -z "$readme" ]; then
    echo "the README shows no sanitizer commands" >&2
    exit 1
fi
if [ "$readme" != "$script" ]; then
    echo "the README's sanitizer commands differ from scripts/sanitizers.sh:" >&2
    diff <(echo "$readme") <(echo "$script") >&2 || true
    exit 1
fi
echo "$(echo "$readme" | wc -l) commands agree"
