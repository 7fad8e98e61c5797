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

# After start_local_cloud, with $backend, $anon and $password set:
# rest METHOD PATH BODY [PREFER]: a REST call as the bench user (its bearer token in $work/auth.headers).
rest() {
  curl -sS --fail-with-body -X "$1" -H "apikey: $anon" -H "@$work/auth.headers" \
    -H 'content-type: application/json' -H "prefer: return=representation${4:+,$4}" --data-binary "$3" \
    "$backend/rest/v1/$2"
}
# new_bench_family NAME: signs a new user up and gives it a family of its own (with its owner row).
# Sets $email, $uid and $family; the user's token goes to $work/auth.headers for rest().
new_bench_family() {
  local name="$1" session
  email="$name-$(date +%s%N)@bench.test"
  # Secrets travel on pipes and in a private header file, never on a command line.
  session="$(printf '{"email":"%s","password":"%s"}' "$email" "$password" |
    curl -sS --fail-with-body -H "apikey: $anon" -H 'content-type: application/json' --data-binary @- \
      "$backend/auth/v1/signup")"
  (umask 077; python3 -c 'import json,sys; print("authorization: Bearer " + json.load(sys.stdin)["access_token"])' \
    <<< "$session" > "$work/auth.headers")
  uid="$(python3 -c 'import json,sys; print(json.load(sys.stdin)["user"]["id"])' <<< "$session")"
  family="$(rest POST families "{\"name\":\"$name\",\"owner_user_id\":\"$uid\",\"group_type\":\"family\"}" \
    | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["id"])')"
  rest POST 'family_members?on_conflict=family_id,user_id' \
    "{\"family_id\":\"$family\",\"user_id\":\"$uid\",\"role\":\"owner\"}" 'resolution=merge-duplicates' > /dev/null
}
