#!/usr/bin/env bash
# The upload workspace's colour preview (1700 x 1000) against a bare QVideoSink, both playing the
# same 1080p30, 20-second H.264 clip made here with FFmpeg. Prints the frames painted over the
# frames decoded (target >= 0.9) and the worst UI stall (target <= 50 ms).
# Usage: bench/workspace_preview.sh [BUILD_DIR] (default: build/default).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
cmake --build "$build" --target workspace_preview_bench >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=30:d=20" -c:v libx264 -preset ultrafast \
  -pix_fmt yuv420p -g 60 "$work/clip_1080p30.mp4"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bench/workspace_preview_bench" "$work/clip_1080p30.mp4"
