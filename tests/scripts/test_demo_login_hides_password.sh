#!/usr/bin/env bash
# The demo's sign-in (scripts/demo-worker, as scripts/run uses it) never shows the worker's password in
# any process's command line or environment. A sampler watches /proc for the whole sign-in and must have
# seen the login process itself, so a run it missed cannot pass.
# Usage: test_demo_login_hides_password.sh LOCALCLOUD_BIN UPLOADER_BIN
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
server="$1"; uploader="$2"

work="$(mktemp -d "${TMPDIR:-/tmp}/demo-login-test.XXXXXX")"
chmod 755 "$work" # run as root, the server hands its folder to the postgres user
server_pid=""; sampler_pid=""
cleanup() {
  [ -n "$sampler_pid" ] && kill "$sampler_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT

"$server" serve --data-dir "$work/cloud" --port 0 --exit-with-parent > "$work/server.out" 2> "$work/server.err" &
server_pid=$!
for _ in $(seq 1 600); do
  grep -q 'localcloud ready' "$work/server.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
grep -q 'localcloud ready' "$work/server.out" || { echo "the local cloud did not get ready" >&2; exit 1; }
"$server" seed-demo --data-dir "$work/cloud" > "$work/seed.out" 2>&1 || { cat "$work/seed.out" >&2; exit 1; }

(umask 077; python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(next(a["password"] for a in d["accounts"] if a["email"].startswith("worker@")))' \
  "$work/cloud/demo_accounts.json" > "$work/secret")

python3 "$here/process_list_sampler.py" "$work/secret" "$work/stop" "--password-stdin" > "$work/sampler.out" &
sampler_pid=$!

export TAVLO_SETTINGS_FILE="$work/pc-settings.ini"
export TAVLO_KEYCHAIN_SERVICE="tavlo-demo-login-test-$$"
bash "$root/scripts/with-keyring" bash -c '
  bash "$1" "$2" "$3" login < "$4"
  "$2" accounts --config "$3"
' bash "$root/scripts/demo-worker" "$uploader" "$work/cloud/client.json" "$work/secret" > "$work/login.out"

touch "$work/stop"
status=0
wait "$sampler_pid" || status=$?
sampler_pid=""
cat "$work/sampler.out"
grep -q 'worker@demo.tavlo.test' "$work/login.out" || { echo "the demo worker was not signed in:" >&2; cat "$work/login.out" >&2; exit 1; }
read -r _ scans _ watched _ leaks < <(head -n1 "$work/sampler.out")
[ "$watched" -gt 0 ] || { echo "the sampler never saw the login process; the check proves nothing" >&2; exit 1; }
[ "$status" -eq 0 ] && [ "$leaks" -eq 0 ] || { echo "the password showed in a process list" >&2; exit 1; }
echo "1 passed, 0 failed"
