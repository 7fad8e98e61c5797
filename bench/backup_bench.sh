#!/usr/bin/env bash
# `tavlo_pc_uploader backup --kind compressed` against curl doing a HEAD and a GET per key in the same
# order, on the same local cloud: two 512 MiB objects, 300 objects of 200 KiB, and a second run over
# the small set (nothing to fetch) against a curl HEAD loop. Then the peak memory of the large-file
# run against a --dry-run over the same list. Prints ratios (ours / baseline).
# Usage: scripts/with-keyring bench/backup_bench.sh [BUILD_DIR] (default build/default).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
server="${TAVLO_LOCALCLOUD_BIN:-$build/localcloud/tavlo_localcloud}"
program="$build/host/tavlo_pc_uploader"
small_count="${SMALL_COUNT:-300}"
large_mib="${LARGE_MIB:-512}"

# shellcheck source=local_cloud.sh
source "$here/local_cloud.sh"
start_local_cloud backup-bench
config="$work/cloud/client.json"
field() { python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d[sys.argv[2]])' "$config" "$1"; }
backend="$(field backend_url)"
anon="$(field anon_key)"
worker="$(field worker_url)"
password="bench-password-1"

# A user with a family of its own, signed in on a PC of its own (keychain service and settings file).
# Sets $uid, $family and $pc, and the bearer header file for rest().
new_family_pc() {
  local name="$1"
  new_bench_family "$name"
  pc="$work/pc-$name"
  mkdir -p "$pc"
  printf '%s\n' "$password" | run_program "$pc" login --email "$email" --password-stdin > /dev/null
}
run_program() {
  local pc="$1"
  shift
  TAVLO_KEYCHAIN_SERVICE="tavlo-backup-bench-$(basename "$pc")-$$" TAVLO_SETTINGS_FILE="$pc/settings.ini" \
    "$program" "$@" --config "$config"
}
peak_kib() { # peak RSS of the program for the given PC and arguments
  local pc="$1"
  shift
  TAVLO_KEYCHAIN_SERVICE="tavlo-backup-bench-$(basename "$pc")-$$" TAVLO_SETTINGS_FILE="$pc/settings.ini" \
    /usr/bin/time -f '%M' -o "$work/rss" "$program" "$@" --config "$config" > /dev/null
  cat "$work/rss"
}
put_object() {
  local key="$1" file="$2" url
  url="$(curl -sS --fail-with-body -H 'content-type: application/json' \
    --data "{\"key\":\"$key\",\"expiresIn\":3600}" "$worker/presign-put" \
    | python3 -c 'import json,sys; print(json.load(sys.stdin)["putUrl"])')"
  curl -sS --fail-with-body -X PUT -T "$file" -H "Expect:" -H "content-type: video/mp4" -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" "$url" > /dev/null
}
# Rows of compressed copies for the keys in $1 (one per line), the n-th taken n seconds after 2020.
add_rows() {
  python3 - "$1" "$family" "$uid" "$2" > "$work/rows.json" <<'PY'
import json, sys
keys = [k for k in open(sys.argv[1]).read().split("\n") if k]
rows = [{"family_id": sys.argv[2], "user_id": sys.argv[3], "media_type": "video", "storage_key": k,
         "cloud_raw_key": k, "cloud_raw_bytes": int(sys.argv[4]),
         "taken_at": "2020-01-01T00:00:%02d.%03dZ" % (i // 1000, i % 1000)} for i, k in enumerate(keys)]
print(json.dumps(rows))
PY
  rest POST media_items "@$work/rows.json" > /dev/null
}
seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
curl_copy() { # HEAD and GET of every key in $1 into folder $2, in order
  local key
  mkdir -p "$2"
  while read -r key; do
    curl -sS --fail -I "$worker/media?key=$key" > /dev/null
    curl -sS --fail -o "$2/$(basename "$key")" "$worker/media?key=$key"
  done < "$1"
}
curl_heads() {
  local key
  while read -r key; do curl -sS --fail -I "$worker/media?key=$key" > /dev/null; done < "$1"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "preparing: $small_count objects of 200 KiB, two of $large_mib MiB"
new_family_pc large
large_pc="$pc"
head -c "$((large_mib * 1024 * 1024))" /dev/urandom > "$work/large.bin"
: > "$work/large.keys"
for n in 1 2; do
  key="bench/$family/large-$n.mp4"
  put_object "$key" "$work/large.bin"
  echo "$key" >> "$work/large.keys"
done
add_rows "$work/large.keys" "$((large_mib * 1024 * 1024))"
rm -f "$work/large.bin"

new_family_pc small
small_pc="$pc"
head -c 204800 /dev/urandom > "$work/small.bin"
: > "$work/small.keys"
for ((n = 1; n <= small_count; n++)); do
  key="bench/$family/small-$n.mp4"
  put_object "$key" "$work/small.bin"
  echo "$key" >> "$work/small.keys"
done
add_rows "$work/small.keys" 204800

mkdir -p "$work/ours-large" "$work/ours-small" "$work/dry"
ours_large=$(seconds_of run_program "$large_pc" backup --kind compressed --to "$work/ours-large")
curl_large=$(seconds_of curl_copy "$work/large.keys" "$work/curl-large")
rm -rf "$work/ours-large"/* "$work/curl-large"
ours_small=$(seconds_of run_program "$small_pc" backup --kind compressed --to "$work/ours-small")
curl_small=$(seconds_of curl_copy "$work/small.keys" "$work/curl-small")
ours_again=$(seconds_of run_program "$small_pc" backup --kind compressed --to "$work/ours-small")
curl_again=$(seconds_of curl_heads "$work/small.keys")
found=$(find "$work/ours-small" -type f -name '*small-*.mp4' | wc -l)
[[ "$found" -eq "$small_count" ]] || { echo "backup wrote $found of $small_count files" >&2; exit 1; }

mkdir -p "$work/ours-large"
rss_run=$(peak_kib "$large_pc" backup --kind compressed --to "$work/ours-large")
rss_dry=$(peak_kib "$large_pc" backup --kind compressed --dry-run --to "$work/dry")

printf 'large files:      ours %.2fs  curl %.2fs  ratio %s (target <= 1.2)\n' "$ours_large" "$curl_large" "$(ratio "$ours_large" "$curl_large")"
printf 'small set:        ours %.2fs  curl %.2fs  ratio %s (target <= 2.0)\n' "$ours_small" "$curl_small" "$(ratio "$ours_small" "$curl_small")"
printf 'small set again:  ours %.2fs  curl HEAD loop %.2fs  ratio %s (target <= 2.0)\n' "$ours_again" "$curl_again" "$(ratio "$ours_again" "$curl_again")"
printf 'peak RSS large:   run %s KiB  dry run %s KiB  ratio %s (target <= 1.5)\n' "$rss_run" "$rss_dry" "$(ratio "$rss_run" "$rss_dry")"
