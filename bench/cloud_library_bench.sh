#!/usr/bin/env bash
# The cloud library with 20,000 items of one family on one local cloud (seeded by
# cloud_library_data.py, which later benches share): 10 % album photos, 5 % pending uploads, Hangul
# names, 300 real 720 px thumbnails shared round-robin, and the same list as a ledger cache file.
#   cache read:  the library's cache reader (items, sorted, grouped) against read + QJsonDocument
#                of the same file, both in time and in peak RSS of a process doing only that;
#   full reload: boot from the cache, then one full reload with the cache save, against curl making
#                the same page requests on one connection; plus the longest event-loop stalls;
#   the grid:    the screen's figures from cloud_grid_bench when it is built (see the marked block).
# Prints absolute figures and ratios (ours / baseline).
# Usage: scripts/with-keyring bench/cloud_library_bench.sh [BUILD_DIR] (default build/default).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
server="${TAVLO_LOCALCLOUD_BIN:-$build/localcloud/tavlo_localcloud}"
bench="$build/bench/cloud_library_bench"
rows="${ROWS:-20000}"
page=500
runs="${RUNS:-3}"

# shellcheck source=local_cloud.sh
source "$here/local_cloud.sh"
start_local_cloud cloud-library-bench
config="$work/cloud/client.json"
field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[sys.argv[2]])' "$config" "$1"; }
backend="$(field backend_url)"
anon="$(field anon_key)"
worker="$(field worker_url)"
password="bench-password-1"
new_bench_family library

# The cache lives where the program keeps it under an application-data folder (a UUID needs no escaping).
seeded_root="$work/seeded"
cache_file="$seeded_root/tavlo_pc_cache/ledger/cloud_ledger_$family.json"
echo "preparing: $rows rows and 300 thumbnails"
python3 "$here/cloud_library_data.py" seed --backend "$backend" --anon "$anon" --auth-headers "$work/auth.headers" \
  --worker "$worker" --family "$family" --user "$uid" --rows "$rows" --cache-out "$cache_file"

value() { sed -n "s/^$1 //p" "$2"; }
best() { sort -g | head -1; }
ratio() { echo "scale=2; $1 / $2" | bc -l; }
peak_kib() {
  /usr/bin/time -f '%M' -o "$work/rss" "$@" > /dev/null
  cat "$work/rss"
}

# Cache read: best of $runs each, alternating.
: > "$work/ours.times"
: > "$work/qjson.times"
for ((n = 0; n < runs; n++)); do
  "$bench" parse-cache "$cache_file" > "$work/ours.out"
  value seconds "$work/ours.out" >> "$work/ours.times"
  "$bench" parse-qjson "$cache_file" > "$work/qjson.out"
  value seconds "$work/qjson.out" >> "$work/qjson.times"
done
ours_read="$(best < "$work/ours.times")"
qjson_read="$(best < "$work/qjson.times")"
rss_ours="$(peak_kib "$bench" parse-cache "$cache_file")"
rss_qjson="$(peak_kib "$bench" parse-qjson "$cache_file")"
echo '{"items":[]}' > "$work/empty.json"
rss_idle="$(peak_kib "$bench" parse-qjson "$work/empty.json")"

# Full reload: a fresh folder (no cache) and the seeded one (boot from the cache first).
reload() { printf '%s\n' "$password" | "$bench" reload "$backend" "$anon" "$email" "$family" "$1"; }
mkdir -p "$work/fresh"
reload "$work/fresh" > "$work/fresh.out"
: > "$work/reload.times"
for ((n = 0; n < runs; n++)); do
  rm -rf "$work/boot" && cp -r "$seeded_root" "$work/boot"
  reload "$work/boot" > "$work/boot.out"
  value reload_seconds "$work/boot.out" >> "$work/reload.times"
done
ours_reload="$(best < "$work/reload.times")"
[[ "$(value reload_items "$work/boot.out")" -eq "$rows" ]] || { echo "reload gave $(value reload_items "$work/boot.out") items" >&2; exit 1; }
[[ "$(value restore_items "$work/boot.out")" -eq "$rows" ]] || { echo "restore gave $(value restore_items "$work/boot.out") items" >&2; exit 1; }

# The same page requests by curl on one connection (the reload stops at the first short page).
columns="id,family_id,title,note_title,taken_at,note_date,created_at,storage_key,thumb_key,poster_key,hls_master_key,hls_bytes,thumb_bytes,preview_bytes,poster_bytes,other_bytes,cloud_raw_key,cloud_raw_bytes,cloud_raw_deleted,cloud_raw_deleted_at,original_raw_key,original_raw_bytes,original_raw_uploaded,original_raw_deleted,original_raw_deleted_at,original_raw_name,group_id,group_index,group_count,media_type,processing_source,pc_process_recipe"
curl_args=()
pages=$((rows / page + 1))
for ((n = 0; n < pages; n++)); do
  curl_args+=(-o /dev/null "$backend/rest/v1/media_items?select=$columns&family_id=eq.$family&order=created_at.desc.nullslast,id.asc&offset=$((n * page))&limit=$page")
done
: > "$work/curl.times"
for ((n = 0; n < runs; n++)); do
  start=$(date +%s.%N)
  curl -sS --fail -H "apikey: $anon" -H "@$work/auth.headers" "${curl_args[@]}"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l >> "$work/curl.times"
done
curl_pages="$(best < "$work/curl.times")"

printf 'rows:               %s in the family, %s in the cache file (%s bytes)\n' "$rows" \
  "$(value items "$work/ours.out")" "$(stat -c %s "$cache_file")"
printf 'cache read:         ours %.3fs (file to items %.3fs, then sorted and grouped into %s entries)  QJsonDocument %.3fs  ratio %s (target <= 1.0)\n' \
  "$ours_read" "$(value read_seconds "$work/ours.out")" "$(value entries "$work/ours.out")" "$qjson_read" "$(ratio "$ours_read" "$qjson_read")"
printf 'cache read RSS:     ours %s KiB  QJsonDocument %s KiB  ratio %s (growth over an idle run of %s KiB: %s / %s = %s; target <= 1.5)\n' \
  "$rss_ours" "$rss_qjson" "$(ratio "$rss_ours" "$rss_qjson")" "$rss_idle" "$((rss_ours - rss_idle))" \
  "$((rss_qjson - rss_idle))" "$(ratio "$((rss_ours - rss_idle))" "$((rss_qjson - rss_idle))")"
printf 'full reload+save:   ours %.3fs (%s page requests, sort, cache save)  curl %.3fs  ratio %s (target <= 1.5)\n' \
  "$ours_reload" "$pages" "$curl_pages" "$(ratio "$ours_reload" "$curl_pages")"
printf 'first reload:       without a cache %.3fs\n' "$(value reload_seconds "$work/fresh.out")"
printf 'boot from cache:    %.3fs to %s items on screen\n' "$(value restore_seconds "$work/boot.out")" "$(value restore_items "$work/boot.out")"
printf 'longest stall:      boot %s ms, reload %s ms (aim <= 50); longest UI-thread work between two ticks: boot %s ms, reload %s ms\n' \
  "$(value restore_stall_ms "$work/boot.out")" "$(value reload_stall_ms "$work/boot.out")" \
  "$(value restore_busy_ms "$work/boot.out")" "$(value reload_busy_ms "$work/boot.out")"
printf 'load:               %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"

# ---- The screen half: cloud_grid_bench ------------------------------------------------------------
# cloud_grid_bench signs in as the bench user (password on stdin), boots the library page offscreen
# (1600x1000, 5 columns) from a copy of the same cache file with thumbnails from the local cloud's
# worker and the full reload running, and prints its figures with their baselines measured in the
# same run: read + QJsonDocument of the file (time, and peak RSS growth of a process doing only
# that), a QListView in icon mode drawing the same pixmaps (p95 frame over 300 wheel steps), the
# longest event-loop stall during boot and reload, and the RSS after scrolling the whole grid cold.
grid="$build/bench/cloud_grid_bench"
if [[ -x "$grid" ]]; then
  printf '%s\n' "$password" | "$grid" --config "$config" --email "$email" --family-id "$family" \
    --cache "$cache_file" 2> "$work/grid.err" | sed 's/^/grid: /' || { cat "$work/grid.err" >&2; exit 1; }
else
  echo "grid:               cloud_grid_bench is not built: the painted-grid figures (first paint, RSS growth, p95 frame, cold scroll) are missing"
fi
