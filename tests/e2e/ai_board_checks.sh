# Helpers of the flows where an AI application and the person work on the
# same boards and the flow reads the boards' working copies: failures that
# show the windows, waits for a stored value, element rows, and calls through
# one SDK client session (tests/mcp/ai_session_client.mjs) in the coprocess
# AI, which the flow starts itself under its own client name. Sourced after
# e2e_common.sh, in place of ai_session.sh's application set-up.

# A failure also shows what the windows held at that moment.
fail() {
  restart_if_display_lost
  echo "FAIL: $*" >&2
  echo "--- the windows held:" >&2
  window_holds '' | grep -v '^filler			$' | head -150 >&2 || true
  [ -f "$scratch/log" ] && tail -30 "$scratch/log" >&2
  exit 1
}

driver="$(cd "$(dirname "${BASH_SOURCE[0]}")/../mcp" && pwd)/ai_session_client.mjs"
export QUORVEL_BIN="$exe"
socket="$QUORVEL_DATA_HOME/MCP/bridge.sock"

# Waits (up to 30 s) until the command prints the value.
await_value() {
  local value="" end=$((SECONDS + 30))
  while [ "$SECONDS" -lt "$end" ]; do
    value="$(eval "$1" 2>/dev/null || true)"
    [ "$value" = "$2" ] && return 0
    sleep 0.1
  done
  echo "last value of [$1]: $value" >&2
  return 1
}
# The working copy of the board with this id.
board_db() { find "$QUORVEL_DATA_HOME" -path "*Working*$1*" -name canvas.sqlite | head -1; }
# The element's stored payload when it is live on the board, else nothing.
element() {
  sqlite3 "$(board_db "$1")" "SELECT CAST(payload AS TEXT) FROM elements WHERE lower(id) = lower('$2') AND deleted_at IS NULL" 2>/dev/null
}
live_count() { sqlite3 "$(board_db "$1")" "SELECT count(*) FROM elements WHERE deleted_at IS NULL" 2>/dev/null; }
is_live() { [ -n "$(element "$1" "$2")" ] && echo yes || echo no; }
# The element part of a reference id ("board:element").
element_of() { echo "${1#*:}"; }

# ai <tool> <json arguments> prints the answer: {"isError", "result"};
# ai_send and ai_answer do the same in two steps, so the window can be
# watched while the call runs.
ai_send() { printf '%s\n' "$(jq -cn --arg tool "$1" --argjson args "$2" '{tool: $tool, args: $args}')" >&"${AI[1]}"; }
ai_answer() {
  local line
  IFS= read -r -t 60 line <&"${AI[0]}" || fail "no answer${1:+ to $1}"
  echo "$line"
}
ai() { ai_send "$1" "$2"; ai_answer "$1"; }
# The value at a jq path of an answer.
at() { jq -r "$1" <<<"$2"; }
expect() { [ "$(at "$1" "$3")" = "$2" ] || fail "$4: expected $1 = $2 in $3"; }
