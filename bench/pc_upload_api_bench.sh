#!/usr/bin/env bash
# PcUploadApi upload throughput against curl sending the same 25 MiB parts two at a time to the same
# storage worker (presign, multipart/create, upload-part x2 in parallel, multipart/complete, complete),
# and the peak memory of a 1 GiB multipart upload through PcUploadApi.
# Usage: bench/pc_upload_api_bench.sh [BUILD_DIR] [MiB] (defaults: build/default, 200).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
mib="${2:-200}"
server="${TAVLO_LOCALCLOUD_BIN:-$build/localcloud/tavlo_localcloud}"
bench="$build/bench/pc_upload_api_bench"
part=26214400
rounds=2

# shellcheck source=local_cloud.sh
source "$here/local_cloud.sh"
start_local_cloud pc-upload-bench
worker="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["worker_url"])' "$work/cloud/client.json")"

file="$work/upload.bin"
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$file"
size=$(stat -c %s "$file")
mkdir -p "$work/parts"
split -b "$part" -d -a 4 "$file" "$work/parts/p"

# In-shell field read (no interpreter start per part, which would slow the baseline down).
json_field() {
  local reply
  reply="$(cat)"
  [[ "$reply" == *'"ok":true'* && "$reply" =~ \"$1\":\"([^\"]*)\" ]] || { echo "unexpected reply: $reply" >&2; return 1; }
  printf '%s\n' "${BASH_REMATCH[1]}"
}
post() { curl -sS --fail-with-body -H 'content-type: application/json' --data-binary "$2" "$worker$1"; }

curl_upload() {
  local key="$1" upload_id n count parts_json="" pids=()
  post /presign-put "{\"key\":\"$key\",\"expiresIn\":3600}" | json_field putUrl > /dev/null
  upload_id="$(post /multipart/create "{\"key\":\"$key\",\"contentType\":\"video/mp4\"}" | json_field uploadId)"
  count=$(( (size + part - 1) / part ))
  send_part() {
    local n="$1" piece
    piece="$work/parts/p$(printf '%04d' $((n - 1)))"
    # "Expect:" off: curl would otherwise wait for a 100 Continue the worker does not send.
    curl -sS --fail-with-body -X PUT -T "$piece" -H 'Expect:' -H "x-tavlo-key: $key" -H "x-tavlo-uploadid: $upload_id" \
      -H "x-tavlo-partnumber: $n" -H 'content-type: video/mp4' "$worker/multipart/upload-part" \
      | json_field etag > "$work/etag.$n"
  }
  for ((n = 1; n <= count; n += 2)); do
    pids=()
    send_part "$n" & pids+=($!)
    if ((n + 1 <= count)); then send_part $((n + 1)) & pids+=($!); fi
    for pid in "${pids[@]}"; do wait "$pid"; done
  done
  for ((n = 1; n <= count; n++)); do
    parts_json+="${parts_json:+,}{\"partNumber\":$n,\"etag\":\"$(cat "$work/etag.$n")\"}"
  done
  post /multipart/complete "{\"key\":\"$key\",\"uploadId\":\"$upload_id\",\"parts\":[$parts_json]}" > /dev/null
  post /complete "{\"key\":\"$key\"}" > /dev/null
}

seconds_of() { local start end; start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

api_times=(); curl_times=()
for ((round = 1; round <= rounds; round++)); do
  api_times+=("$("$bench" "$worker" "$file" "bench/api-$round.mp4" | awk '/^seconds/ {print $2}')")
  curl_times+=("$(seconds_of curl_upload "bench/curl-$round.mp4")")
done
api=$(best "${api_times[@]}")
base=$(best "${curl_times[@]}")
echo "upload of $mib MiB in 25 MiB parts, two in flight; best of $rounds rounds"
printf 'PcUploadApi: %.2f s (%.1f MiB/s)\n' "$api" "$(echo "$mib / $api" | bc -l)"
printf 'curl:        %.2f s (%.1f MiB/s)\n' "$base" "$(echo "$mib / $base" | bc -l)"
printf 'throughput ratio PcUploadApi/curl: %.2f (target >= 0.9)\n' "$(echo "$base / $api" | bc -l)"

rm -rf "$work/parts" "$file"
big="$work/big.bin"
truncate -s 1G "$big"
/usr/bin/time -v "$bench" "$worker" "$big" bench/memory.mp4 > /dev/null 2> "$work/time.txt" || { cat "$work/time.txt" >&2; exit 1; }
peak_kb=$(awk -F: '/Maximum resident set size/ {gsub(/ /, "", $2); print $2}' "$work/time.txt")
printf 'peak memory of a 1 GiB multipart upload: %.1f MB (target <= 150 MB)\n' "$(echo "$peak_kb * 1024 / 1000000" | bc -l)"
