#!/usr/bin/env bash
# The editor export of a 30-second 1080p project (three videos with sound, three photos, fades,
# eight lyric lines, two songs), measured twice in the same run:
#   1. `tavlo_pc_uploader render` against its own `--dry-run` arguments run by ffmpeg directly
#      (the program's overhead: project reading, probing, progress reading; target <= 1.05);
#   2. fades on every clip against every effect "none", both run directly (the per-frame fade
#      filter's cost; target <= 1.15).
# Usage: bench/editor_export_bench.sh [BUILD_DIR] [ROUNDS] (defaults: build/default, 1).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
rounds="${2:-1}"
program="$build/host/tavlo_pc_uploader"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

echo "making the media"
for i in 1 2 3; do
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=6" \
    -f lavfi -i "sine=frequency=$((300 + 100 * i)):sample_rate=48000:duration=6" \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -shortest "$work/video$i.mp4"
  ffmpeg -v error -y -f lavfi -i "testsrc=size=1600x1200:duration=0.1" -frames:v 1 "$work/photo$i.jpg"
done
for i in 1 2; do
  ffmpeg -v error -y -f lavfi -i "sine=frequency=$((200 + 50 * i)):duration=15" -ac 2 -c:a aac "$work/song$i.m4a"
done

# effect: the in and out effect of every clip.
write_project() {
  local effect="$1" file="$2"
  python3 - "$effect" "$file" <<'PY'
import json, sys
effect, path = sys.argv[1], sys.argv[2]
clips, start = [], 0
for i in range(1, 4):
    for name, extra in ((f"video{i}.mp4", {"trim_start_ms": 500, "trim_end_ms": 5500}),
                        (f"photo{i}.jpg", {"trim_end_ms": 5000})):
        clip = {"file": name, "track": 0, "timeline_start_ms": start,
                "transition_in": effect, "transition_out": effect}
        clip.update(extra)
        clips.append(clip)
        start += 5000
texts = [{"text": f"가사 {n + 1}번째 줄", "start_ms": n * 3750, "end_ms": (n + 1) * 3750, "is_lyric": True}
         for n in range(8)]
music = [{"file": "song1.m4a"}, {"file": "song2.m4a"}]
json.dump({"version": 1, "ratio": "shorts916", "visual_clips": clips, "text_clips": texts,
           "music_clips": music}, open(path, "w"), ensure_ascii=False)
PY
}
write_project fade "$work/fade.json"
write_project none "$work/none.json"

now() { date +%s.%N; }
# Runs the --dry-run arguments of a project with ffmpeg, writing to $2.
run_direct() {
  local project="$1" output="$2" args
  mapfile -t args < <("$program" render "$project" --output "$work/unused.mp4" --dry-run)
  unset 'args[${#args[@]}-1]'
  ffmpeg -nostdin -v error "${args[@]}" "$output"
}

render_total=0; direct_total=0; fade_total=0; none_total=0
for round in $(seq 1 "$rounds"); do
  t0="$(now)"; "$program" render "$work/fade.json" --output "$work/render.mp4" > /dev/null; t1="$(now)"
  run_direct "$work/fade.json" "$work/direct.mp4"; t2="$(now)"
  run_direct "$work/none.json" "$work/none.mp4"; t3="$(now)"
  render_s="$(python3 -c "print($t1 - $t0)")"; direct_s="$(python3 -c "print($t2 - $t1)")"
  none_s="$(python3 -c "print($t3 - $t2)")"
  echo "round $round: render ${render_s}s, direct (fades) ${direct_s}s, direct (no effects) ${none_s}s"
  render_total="$(python3 -c "print($render_total + $render_s)")"
  direct_total="$(python3 -c "print($direct_total + $direct_s)")"
  fade_total="$direct_total"
  none_total="$(python3 -c "print($none_total + $none_s)")"
done

python3 - "$render_total" "$direct_total" "$fade_total" "$none_total" <<'PY'
import sys
render, direct, fade, none = map(float, sys.argv[1:])
print(f"render / direct ffmpeg: {render / direct:.3f} (target <= 1.05)")
print(f"fades / no effects:     {fade / none:.3f} (target <= 1.15)")
PY
