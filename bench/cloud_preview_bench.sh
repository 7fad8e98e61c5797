#!/usr/bin/env bash
# The cloud preview dialog against baselines in the same run (cloud_preview_bench.cpp says which):
# first painted frame for MP4 and HLS against a bare QMediaPlayer + QVideoSink on the same address,
# opening over 20,000 entries against 10, and RSS growth over 200 entry switches.
# Usage: bench/cloud_preview_bench.sh [BUILD_DIR] (default build/default); RUNS=N for more runs,
# FIRST_FRAME_ONLY=1 for the first-frame figures alone, TAVLO_PREVIEW_BENCH_MARKS=1 for each step's time.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
server="${TAVLO_LOCALCLOUD_BIN:-$build/localcloud/tavlo_localcloud}"
bench="$build/bench/cloud_preview_bench"

# shellcheck source=local_cloud.sh
source "$here/local_cloud.sh"
start_local_cloud cloud-preview-bench
worker="$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["worker_url"])' "$work/cloud/client.json")"
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$bench" --worker "$worker" --runs "${RUNS:-5}" ${FIRST_FRAME_ONLY:+--first-frame-only} 2> "${BENCH_ERR:-$work/bench.err}" ||
  { tail -20 "$work/bench.err" >&2; exit 1; }
