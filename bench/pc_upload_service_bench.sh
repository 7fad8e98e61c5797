#!/usr/bin/env bash
# uploadCompressedVideo on a 20-second 1080p clip against the same FFmpeg commands and worker uploads
# (presign, PUT, complete) and the same row writes run directly from this script, in the same run; and
# against the floor: the FFmpeg commands alone plus one curl PUT of all the bytes uploaded.
# Usage: bench/pc_upload_service_bench.sh [BUILD_DIR] [ROUNDS] (defaults: build/default, 2).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
rounds="${2:-2}"
server="${TAVLO_LOCALCLOUD_BIN:-$build/localcloud/tavlo_localcloud}"
bench="$build/bench/pc_upload_service_bench"

# shellcheck source=local_cloud.sh
source "$here/local_cloud.sh"
start_local_cloud pc-upload-service-bench
config="$work/cloud/client.json"
field() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$config" "$1"; }
worker="$(field worker_url)"
backend="$(field backend_url)"
# The service key reaches curl through a private header file, never its command line.
(umask 077; python3 -c 'import json,sys; k=json.load(open(sys.argv[1]))["service_role_key"]; print(f"apikey: {k}\nauthorization: Bearer {k}")' \
  "$config" > "$work/service.headers")

clip="$work/clip.mp4"
original="$work/original.mov"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 -f lavfi -i sine=frequency=440:duration=20 \
  -c:v libx264 -preset veryfast -b:v 4M -pix_fmt yuv420p -g 60 -c:a aac -b:a 128k -shortest "$clip"
cp "$clip" "$original"

json_field() { python3 -c 'import json,sys; d=json.load(sys.stdin); assert d.get("ok") is True, d; print(d[sys.argv[1]])' "$1"; }
post() { curl -sS --fail-with-body -H 'content-type: application/json' --data-binary "$2" "$worker$1"; }
content_type() {
  case "${1,,}" in
    *.mp4) echo video/mp4 ;; *.mov) echo video/quicktime ;; *.m3u8) echo application/vnd.apple.mpegurl ;;
    *.ts) echo video/mp2t ;; *.jpg) echo image/jpeg ;; *) echo application/octet-stream ;;
  esac
}
put_file() {
  local file="$1" key="$2" url
  url="$(post /presign-put "{\"key\":\"$key\",\"expiresIn\":3600}" | json_field putUrl)"
  curl -sS --fail-with-body -X PUT -T "$file" -H 'Expect:' -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' \
    -H "content-type: $(content_type "$key")" "$url" > /dev/null
  post /complete "{\"key\":\"$key\"}" > /dev/null
}
rest() {
  curl -sS --fail-with-body -H "@$work/service.headers" -H 'content-type: application/json' "$@"
}
duration() { ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$1"; }

family_id="$(rest -H 'prefer: return=representation' --data-binary '{"name":"bench baseline"}' \
  "$backend/rest/v1/families" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["id"])')"

# The service's FFmpeg commands, one function each: OUT folder, then the seek point or the length.
make_frame() { ffmpeg -y -ss "$3" -i "$clip" -frames:v 1 -vf "scale=$2:-2" -q:v 4 "$1" 2> /dev/null; }
make_preview() {
  ffmpeg -y -i "$clip" -t "$2" -vf scale=-2:720 -c:v libx264 -preset veryfast -crf 28 -an -movflags +faststart \
    "$1/preview.mp4" 2> /dev/null
}
make_hls() {
  ffmpeg -y -hwaccel none -i "$clip" -map 0:v:0 -map '0:a?' -c:v copy -c:a aac -b:a 128k -ac 2 -ar 48000 \
    -af aresample=async=1:first_pts=0 -avoid_negative_ts make_zero -f hls -hls_time 2 -hls_list_size 0 \
    -hls_playlist_type vod -hls_flags independent_segments+temp_file -hls_segment_filename "$1/hls/seg_%03d.ts" \
    "$1/hls/index.m3u8" 2> /dev/null
  printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-STREAM-INF:BANDWIDTH=2800000,CODECS="avc1.42e01e,mp4a.40.2"\nindex.m3u8\n' \
    > "$1/hls/master.m3u8"
}

direct_upload() {
  local round="$1" base="tavlo/$family_id" name="direct_$1" out="$work/direct_$1" d seek len
  mkdir -p "$out/hls"
  d="$(duration "$clip")"; duration "$original" > /dev/null
  seek="$(python3 -c "print('%.2f' % min(max(0.08 * $d, 0), 1))")"
  len="$(python3 -c "print('%.2f' % min(max($d, 1.5), 7))")"
  put_file "$original" "$base/original_raw/2024-05-01/$name.mov"
  put_file "$clip" "$base/raw/2024-05-01/$name.mp4"
  make_frame "$out/thumb.jpg" 720 "$seek"
  put_file "$out/thumb.jpg" "$base/thumb/2024-05-01/$name.jpg"
  make_frame "$out/poster.jpg" 1080 "$seek"
  put_file "$out/poster.jpg" "$base/poster/2024-05-01/$name.jpg"
  make_preview "$out" "$len"
  put_file "$out/preview.mp4" "$base/preview/2024-05-01/$name.mp4"
  make_hls "$out"
  for f in "$out"/hls/*.ts "$out/hls/index.m3u8" "$out/hls/master.m3u8"; do
    put_file "$f" "$base/hls/2024-05-01/$name/$(basename "$f")"
  done
  rest -H 'prefer: resolution=merge-duplicates,return=representation' \
    --data-binary "{\"family_id\":\"$family_id\",\"storage\":\"r2\",\"storage_key\":\"$base/raw/2024-05-01/$name.mp4\",\"processing_source\":\"pc\",\"media_type\":\"video\",\"is_video\":true,\"cloud_raw_bytes\":$(stat -c %s "$clip")}" \
    "$backend/rest/v1/media_items?on_conflict=storage_key" > /dev/null
  rest "$backend/rest/v1/media_items?select=original_raw_bytes,original_raw_deleted,cloud_raw_bytes,cloud_raw_deleted,thumb_bytes,preview_bytes,poster_bytes,hls_bytes,grid_bytes,other_bytes&family_id=eq.$family_id" > /dev/null
  rest -X PATCH --data-binary '{"storage_bytes":1}' "$backend/rest/v1/families?id=eq.$family_id" > /dev/null
  rm -rf "$out"
}

# The honest floor: the same FFmpeg and FFprobe commands back to back with nothing uploaded, plus one
# curl PUT of all the bytes the service sends (original, clip, thumbnail, poster, preview, HLS files).
ffmpeg_only() {
  local out="$1" d seek len
  mkdir -p "$out/hls"
  d="$(duration "$clip")"; duration "$original" > /dev/null
  seek="$(awk -v d="$d" 'BEGIN { s = 0.08 * d; if (s > 1) s = 1; if (s < 0) s = 0; printf "%.2f", s }')"
  len="$(awk -v d="$d" 'BEGIN { l = d; if (l > 7) l = 7; if (l < 1.5) l = 1.5; printf "%.2f", l }')"
  make_frame "$out/thumb.jpg" 720 "$seek"
  make_frame "$out/poster.jpg" 1080 "$seek"
  make_preview "$out" "$len"
  make_hls "$out"
}
# One presigned PUT (presign, PUT, complete) with the replies read in the shell, no interpreter.
one_put() {
  local key="bench/floor.bin" reply
  reply="$(post /presign-put "{\"key\":\"$key\",\"expiresIn\":3600}")"
  [[ "$reply" =~ \"putUrl\":\"([^\"]*)\" ]] || { echo "unexpected reply: $reply" >&2; return 1; }
  curl -sS --fail-with-body -X PUT -T "$work/all.bin" -H 'Expect:' -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' \
    -H 'content-type: application/octet-stream' "${BASH_REMATCH[1]}" > /dev/null
  post /complete "{\"key\":\"$key\"}" > /dev/null
}

seconds_of() { local start end; start=$(date +%s.%N); "$@" > /dev/null; end=$(date +%s.%N); echo "$end - $start" | bc -l; }
best() { printf '%s\n' "$@" | sort -g | head -n1; }

service_times=(); direct_times=(); ffmpeg_times=(); put_times=()
best_service=""
for ((round = 1; round <= rounds; round++)); do
  "$bench" "$config" "$clip" "$original" > "$work/service.$round"
  t="$(awk '/^seconds/ {print $2}' "$work/service.$round")"
  service_times+=("$t")
  if [[ -z "$best_service" ]] || (( $(echo "$t < $best_service" | bc -l) )); then
    best_service="$t"; cp "$work/service.$round" "$work/service.best"
  fi
  direct_times+=("$(seconds_of direct_upload "$round")")
  ffmpeg_times+=("$(seconds_of ffmpeg_only "$work/floor_$round")")
  if [[ ! -f "$work/all.bin" ]]; then
    cat "$original" "$clip" "$work/floor_$round"/{thumb.jpg,poster.jpg,preview.mp4} "$work/floor_$round"/hls/* > "$work/all.bin"
  fi
  rm -rf "$work/floor_$round"
  put_times+=("$(seconds_of one_put)")
done
service=$(best "${service_times[@]}")
direct=$(best "${direct_times[@]}")
floor_ffmpeg=$(best "${ffmpeg_times[@]}")
floor_put=$(best "${put_times[@]}")
floor=$(echo "$floor_ffmpeg + $floor_put" | bc -l)
part() { awk -v k="$1" '$1 == "part" && $2 == k {print $3; found = 1} END {if (!found) print 0}' "$work/service.best"; }
echo "20-second 1080p clip ($(stat -c %s "$clip") bytes); best of $rounds rounds"
printf 'uploadCompressedVideo:  %.2f s (FFmpeg stages %.2f s, uploads %.2f s, row and end %.2f s)\n' \
  "$service" "$(part ffmpeg)" "$(part upload)" "$(part row)"
printf 'direct commands:        %.2f s\n' "$direct"
printf 'time ratio service/direct: %.3f (target <= 1.15)\n' "$(echo "$service / $direct" | bc -l)"
printf 'floor: FFmpeg commands alone %.2f s + one curl PUT of the same %d bytes %.2f s = %.2f s\n' \
  "$floor_ffmpeg" "$(stat -c %s "$work/all.bin")" "$floor_put" "$floor"
printf 'time ratio service/floor: %.3f (goal <= 1.10)\n' "$(echo "$service / $floor" | bc -l)"
printf 'beyond the floor: FFmpeg stages %+.2f s, uploads %+.2f s, row and end %+.2f s\n' \
  "$(echo "$(part ffmpeg) - $floor_ffmpeg" | bc -l)" "$(echo "$(part upload) - $floor_put" | bc -l)" "$(part row)"
