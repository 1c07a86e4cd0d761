# Shared by the end-to-end AI scripts, sourced after e2e_common.sh: the
# application started with a project, a board and AI edits allowed from the
# AI menu, and one long session of the official MCP SDK client
# (tests/mcp/ai_session_client.mjs) on a coprocess.

export QUORVEL_BIN="$exe"
socket="$QUORVEL_DATA_HOME/MCP/bridge.sock"
session_client="$(cd "$e2e_dir/../mcp" && pwd)/ai_session_client.mjs"

# Starts the application, makes project $1 with board $2 through the window
# and sets the AI access level to Edit with undo from the AI menu.
start_app_with_edit_access() {
  QUORVEL_MCP_QA_WORKSPACE="$workspace" "$exe" >"$scratch/log" 2>&1 &
  app=$!
  pids+=("$app")
  main="$(await_window 'Quorvel$')" || fail "no window appeared"
  board_window="$(new_project_and_board "$1" "$2")"
  for _ in $(seq 1 300); do [ -S "$socket" ] && break; sleep 0.1; done
  [ -S "$socket" ] || fail "the bridge socket did not appear"
  choose_ai_access "$main" 3 || fail "the AI menu's access levels did not open and close"
}

quit_app() {
  await_focus "$main" || fail "the main window did not take the focus"
  xdotool key ctrl+q
  for _ in $(seq 1 100); do kill -0 "$app" 2>/dev/null || return 0; sleep 0.1; done
  fail "the application did not quit"
}

session_start() {
  coproc SESSION { node "$session_client" "$socket" 2>>"$scratch/session.err"; }
  pids+=("$SESSION_PID")
}
# One call in the session: session_call <tool> <json arguments> [image file];
# never as part of a pipeline (its parts run in subshells without the pipes);
# prints the answer line.
session_call() {
  local line
  python3 -c "import json,sys; print(json.dumps({'tool': sys.argv[1], 'args': json.loads(sys.argv[2]), 'image': sys.argv[3] or None}))" \
    "$1" "$2" "${3:-}" >&"${SESSION[1]}"
  IFS= read -r -t 60 line <&"${SESSION[0]}" || fail "no answer to $1: $(cat "$scratch/session.err")"
  echo "$line"
}
session_end() {
  exec {SESSION[1]}>&-
  wait "$SESSION_PID" 2>/dev/null || true
}
# A value of an answer's structured result: reply <answer> "['key']...".
reply() { python3 -c "import json,sys; print(eval('json.loads(sys.argv[1])[\"result\"]' + sys.argv[2]))" "$1" "$2"; }

# The local web site of the AI flows at $site_address (the script runs in a
# network namespace of its own), trusted through this mount namespace's
# trust store; sets site to its address.
start_test_site() {
  mkdir -p "$scratch/site"
  python3 "$e2e_dir/web_test_host.py" "$scratch/site" "$site_address" 443 2>"$scratch/site.err" &
  pids+=($!)
  for _ in $(seq 1 300); do [ -e "$scratch/site/ready" ] && break; sleep 0.1; done
  [ -e "$scratch/site/ready" ] || fail "the test site did not start: $(cat "$scratch/site.err")"
  mount --bind "$scratch/site/ca.pem" /etc/ssl/certs/ca-certificates.crt || fail "could not trust the test authority"
  site="https://$site_address"
}
