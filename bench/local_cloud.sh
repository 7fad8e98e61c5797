# Sourced by the bench scripts: starts tavlo_localcloud ($server) in a fresh temporary folder.
# Sets $work (the folder, removed on exit) and $server_pid (stopped on exit); waits for the ready line.
# Usage: start_local_cloud NAME_PREFIX
start_local_cloud() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  chmod 755 "$work" # run as root, the server hands its folder to the postgres user
  server_pid=""
  trap 'if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

  "$server" serve --data-dir "$work/cloud" --port 0 --host 127.0.0.1 > "$work/server.out" 2> "$work/server.err" &
  server_pid=$!
  for _ in $(seq 1 600); do
    grep -q 'localcloud ready' "$work/server.out" 2>/dev/null && return 0
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
    sleep 0.2
  done
  echo "the local cloud did not get ready" >&2
  exit 1
}
