#!/usr/bin/env bash
# The library's storage reconciliation on 20,000 items of one family (cloud_library_data.py) whose
# objects are in the local cloud's storage worker (cloud_reconcile_objects.py: every key the rows
# name, about 2 % of the rows without any object and 2 % without their compressed copy):
#   ours:     the storage check (both folders listed at once, items corrected, cache saved) plus a
#             ghost-cleanup dry run (the whole family prefix listed, the candidates' rows read in
#             chunks of 100, classified, the question declined), pacing off, after one full reload;
#   baseline: the same listing pages and the same row reads sent by curl on one connection.
# Prints both times, the ratio (target <= 1.5) and the peak RSS of our process.
# Usage: scripts/with-keyring bench/cloud_reconcile_bench.sh [BUILD_DIR] (default build/default).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
server="${TAVLO_LOCALCLOUD_BIN:-$build/localcloud/tavlo_localcloud}"
bench="$build/bench/cloud_reconcile_bench"
rows="${ROWS:-20000}"
runs="${RUNS:-3}"

# shellcheck source=local_cloud.sh
source "$here/local_cloud.sh"
start_local_cloud cloud-reconcile-bench
config="$work/cloud/client.json"
field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[sys.argv[2]])' "$config" "$1"; }
backend="$(field backend_url)"
anon="$(field anon_key)"
worker="$(field worker_url)"
password="bench-password-1"
new_bench_family reconcile

echo "preparing: $rows rows, 300 thumbnails and their objects"
python3 "$here/cloud_library_data.py" seed --backend "$backend" --anon "$anon" --auth-headers "$work/auth.headers" \
  --worker "$worker" --family "$family" --user "$uid" --rows "$rows" --cache-out "$work/seed-cache.json"
python3 "$here/cloud_reconcile_objects.py" store --backend "$backend" --anon "$anon" \
  --auth-headers "$work/auth.headers" --worker "$worker" --family "$family"

value() { sed -n "s/^$1 //p" "$2"; }
best() { sort -g | head -1; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }

: > "$work/ours.times"
for ((n = 0; n < runs; n++)); do
  rm -rf "$work/support" && mkdir -p "$work/support"
  printf '%s\n' "$password" | /usr/bin/time -f '%M' -o "$work/rss.$n" \
    "$bench" "$backend" "$anon" "$worker" "$email" "$family" "$work/support" "$work/candidates" > "$work/ours.out"
  check="$(value check_seconds "$work/ours.out")"
  ghosts="$(value ghost_seconds "$work/ours.out")"
  echo "$check + $ghosts" | bc -l >> "$work/ours.times"
done
ours="$(best < "$work/ours.times")"
rss="$(cat "$work/rss."* | sort -g | tail -1)"

python3 "$here/cloud_reconcile_objects.py" curl-config --backend "$backend" --worker "$worker" --family "$family" \
  --candidates "$work/candidates" --out "$work/curl.config" > "$work/curl.prepare"
: > "$work/curl.times"
for ((n = 0; n < runs; n++)); do
  start=$(date +%s.%N)
  curl -sS --fail -H "apikey: $anon" -H "@$work/auth.headers" -K "$work/curl.config"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l >> "$work/curl.times"
done
baseline="$(best < "$work/curl.times")"

printf 'rows:           %s (%s items after the reload)\n' "$rows" "$(value items "$work/ours.out")"
printf 'storage:        raw/ %s objects, original_raw/ %s objects, family prefix %s keys\n' \
  "$(value compressed_objects "$work/ours.out")" "$(value original_objects "$work/ours.out")" \
  "$(value listed_keys "$work/ours.out")"
printf 'check:          %.3fs (with compressed copy %s; corrected: compressed %s, original %s)\n' \
  "$(value check_seconds "$work/ours.out")" "$(value with_compressed "$work/ours.out")" \
  "$(value corrected_compressed "$work/ours.out")" "$(value corrected_original "$work/ours.out")"
printf 'ghost dry run:  %.3fs (%s candidates: %s ghosts, %s protected)\n' "$(value ghost_seconds "$work/ours.out")" \
  "$(value candidates "$work/ours.out")" "$(value ghosts "$work/ours.out")" "$(value protected "$work/ours.out")"
printf 'check + dry run: ours %.3fs  curl %.3fs (%s)  ratio %s (target <= 1.5)\n' "$ours" "$baseline" \
  "$(cat "$work/curl.prepare")" "$(ratio "$ours" "$baseline")"
printf 'peak RSS:       %s KiB (whole process: sign-in, full reload, check, dry run)\n' "$rss"
printf 'longest stall:  %s ms\n' "$(value stall_ms "$work/ours.out")"
