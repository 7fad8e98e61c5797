#!/usr/bin/env bash
# The editor's live preview composition (adjustments, an effect, three texts over a 1080 x 1920
# source) against drawing the same frames scaled and plain: 300 frames each, in one run.
# Usage: bench/editor_preview_bench.sh [BUILD_DIR] (default: build/default).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build/default}" && pwd)"
cmake --build "$build" --target editor_preview_bench >/dev/null
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bench/editor_preview_bench"
