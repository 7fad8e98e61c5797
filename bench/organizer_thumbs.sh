#!/usr/bin/env bash
# The organizer page (offscreen, 1700 x 1000, no cloud) against the same FFmpeg thumbnail commands
# run directly 3 at a time. Data made here:
#   A: 2,000 JPEGs (hard links of one 4032x3024 frame, which the scan skips) + 50 1080p 10 s videos
#   B: 2,000 720p 3 s videos (hard links of one, each its own thumbnail since names differ)
# Prints, with ratios ours / baseline:
#   cold first screen of A   vs the first screen's FFmpeg commands via xargs -P3   (target <= 1.3)
#   cold B in full           vs all of B's FFmpeg commands via xargs -P3           (target <= 1.15)
#   warm first screen of A   vs listing + QImageReader tile-size decodes in-process (target <= 2)
#   worst event-loop stall over cold B (target <= 50 ms)
#   peak RSS after scrolling all of B vs an empty page (target <= +150 MB)
# Usage: bench/organizer_thumbs.sh [BUILD_DIR] (default build/default). A_VIDEOS, A_PHOTOS, B_VIDEOS
# shrink the sets for a quick run.
# A full run is long; it can go in parts over one kept folder:
#   BENCH_WORK=DIR     the sets are made there once and kept, with every figure measured so far
#   BENCH_PARTS="..."  which parts run, of: make a-cold a-warm b-cold b-base rss (default: all)
# e.g. BENCH_PARTS=make, then BENCH_PARTS=b-cold, then BENCH_PARTS="b-base rss" with one BENCH_WORK;
# each run prints every figure whose two sides are known by then.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
bench="$build/bench/organizer_thumbs_bench"
a_videos="${A_VIDEOS:-50}"
a_photos="${A_PHOTOS:-2000}"
b_videos="${B_VIDEOS:-2000}"
parts=" ${BENCH_PARTS:-make a-cold a-warm b-cold b-base rss} "
wants() { [[ "$parts" == *" $1 "* ]]; }

if [[ -n "${BENCH_WORK:-}" ]]; then
  mkdir -p "$BENCH_WORK"
  work="$(cd "$BENCH_WORK" && pwd)"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/organizer-bench.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi
export QT_QPA_PLATFORM=offscreen
export XDG_DATA_HOME="$work/data"
thumbs="$XDG_DATA_HOME/TAVLO/TAVLO PC Uploader/tavlo_pc_organizer_thumbs"
sets="A_VIDEOS=$a_videos A_PHOTOS=$a_photos B_VIDEOS=$b_videos"

if wants make && [[ "$(cat "$work/sets" 2>/dev/null)" != "$sets" ]]; then
  echo "making the sets in $work ($sets)"
  rm -rf "$work/A" "$work/B" "$work/base" "$work/figures"
  mkdir -p "$work/A" "$work/B" "$work/base"
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=4032x3024:d=1" -frames:v 1 "$work/base/photo.jpg"
  for i in $(seq -w 1 "$a_photos"); do ln "$work/base/photo.jpg" "$work/A/IMG_$i.jpg"; done
  # Each A video is made once (distinct content, so each needs its own decode).
  for i in $(seq -w 1 "$a_videos"); do
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=10" -vf "hue=h=$((10#$i * 7))" \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 60 "$work/A/VID_$i.mp4"
    touch -d "@$((1700000000 + 10#$i * 60))" "$work/A/VID_$i.mp4"
  done
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x720:r=30:d=3" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    "$work/base/b.mp4"
  for i in $(seq -w 1 "$b_videos"); do ln "$work/base/b.mp4" "$work/B/clip_$i.mp4"; done
  echo "$sets" > "$work/sets"
fi
if [[ "$(cat "$work/sets" 2>/dev/null)" != "$sets" ]]; then
  echo "no sets for $sets in $work: run the part make first" >&2
  exit 1
fi

value() { awk -v key="$1" '$1 == key { print $2 }' "$2"; }
ratio() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[1]) / max(float(sys.argv[2]), 1.0)))' "$1" "$2"; }
now_ms() { date +%s%3N; }
# The page's own FFmpeg command for one video, into $2.
thumb_commands() { # FILE_LIST OUT_DIR -> NUL-separated argument lists for xargs
  local n=0
  while IFS= read -r video; do
    n=$((n + 1))
    printf '%s\0' "$video" "$2/$n.jpg"
  done < "$1"
}
run_ffmpeg_3() { # FILE_LIST: runs the thumbnail command for every file, 3 at a time; prints ms
  local out="$work/baseline-out" start end
  rm -rf "$out"; mkdir -p "$out"
  start="$(now_ms)"
  # At the priority the page gives its thumbnail runs (nice 10), so both sides get the same share
  # of a machine that is busy with other work.
  thumb_commands "$1" "$out" | nice -n 10 xargs -0 -n 2 -P 3 sh -c \
    'ffmpeg -nostdin -v error -y -ss 00:00:00.50 -i "$1" -frames:v 1 -vf scale=440:-2 -q:v 5 "$2" || true' sh
  end="$(now_ms)"
  echo $((end - start))
}

# Figures measured so far, "KEY VALUE" a line; a part measured again replaces its own.
record() {
  touch "$work/figures"
  { grep -v "^$1 " "$work/figures" || true; echo "$1 $2"; } > "$work/figures.new"
  mv "$work/figures.new" "$work/figures"
}
figure() { value "$1" "$work/figures" 2>/dev/null || true; }

if wants a-cold; then
  echo "cold first screen of A"
  rm -rf "$thumbs"
  "$bench" page "$work/A" --paths "$work/a-first.txt" > "$work/a-cold.txt"
  cat "$work/a-cold.txt"
  record a_cold "$(value first_screen_ms "$work/a-cold.txt")"
  record a_base "$(run_ffmpeg_3 "$work/a-first.txt")"
  record a_first_videos "$(wc -l < "$work/a-first.txt")"
fi

if wants a-warm; then
  echo "warm first screen of A"
  # Warm means made: a first run makes whatever the first screen still lacks.
  "$bench" page "$work/A" > /dev/null
  "$bench" page "$work/A" > "$work/a-warm.txt"
  read -r _ tiles _ tile_w tile_h < <(grep '^tiles_in_view' "$work/a-warm.txt")
  record a_warm "$(value first_screen_ms "$work/a-warm.txt")"
  "$bench" warm-baseline "$work/A" "$tiles" "$tile_w" "$tile_h" > "$work/a-warm-base.txt"
  record a_warm_base "$(value warm_baseline_ms "$work/a-warm-base.txt")"
fi

if wants b-cold; then
  echo "cold B in full (${b_videos} videos), then scrolled through"
  rm -rf "$thumbs"
  "$bench" page "$work/B" --all --scroll > "$work/b-cold.txt"
  cat "$work/b-cold.txt"
  record b_all "$(value all_ms "$work/b-cold.txt")"
  record b_stall "$(value worst_stall_ms "$work/b-cold.txt")"
  record b_busy "$(value worst_busy_ms "$work/b-cold.txt")"
  record b_peak_ffmpeg "$(value peak_ffmpeg "$work/b-cold.txt")"
  record b_rss "$(value peak_rss_kib "$work/b-cold.txt")"
fi

if wants b-base; then
  echo "B's FFmpeg commands via xargs -P3"
  find "$work/B" -name '*.mp4' | sort > "$work/b-all.txt"
  record b_base "$(run_ffmpeg_3 "$work/b-all.txt")"
fi

if wants rss; then
  "$bench" page "" > "$work/empty.txt"
  record empty_rss "$(value peak_rss_kib "$work/empty.txt")"
fi

echo "figures ($sets; uptime: $(uptime | sed 's/.*load/load/'))"
if [[ -n "$(figure a_cold)" && -n "$(figure a_base)" ]]; then
  echo "cold first screen: $(figure a_cold) ms vs FFmpeg x3 $(figure a_base) ms of $(figure a_first_videos) videos -> ratio $(ratio "$(figure a_cold)" "$(figure a_base)") (target <= 1.3)"
fi
if [[ -n "$(figure a_warm)" && -n "$(figure a_warm_base)" ]]; then
  echo "warm first screen: $(figure a_warm) ms vs listing + decodes $(figure a_warm_base) ms -> ratio $(ratio "$(figure a_warm)" "$(figure a_warm_base)") (target <= 2)"
fi
if [[ -n "$(figure b_all)" && -n "$(figure b_base)" ]]; then
  echo "cold B: $(figure b_all) ms vs FFmpeg x3 $(figure b_base) ms -> ratio $(ratio "$(figure b_all)" "$(figure b_base)") (target <= 1.15)"
fi
if [[ -n "$(figure b_stall)" ]]; then
  echo "worst event-loop stall over cold B: $(figure b_stall) ms (target <= 50); most UI-thread CPU in one gap $(figure b_busy) ms"
  echo "most FFmpeg processes at once: $(figure b_peak_ffmpeg) (limit 3)"
fi
if [[ -n "$(figure b_rss)" && -n "$(figure empty_rss)" ]]; then
  b_rss="$(figure b_rss)"; empty_rss="$(figure empty_rss)"
  echo "peak RSS after scrolling B: $((b_rss / 1024)) MiB vs empty page $((empty_rss / 1024)) MiB -> +$(((b_rss - empty_rss) / 1024)) MiB (target <= +150)"
fi
