#!/usr/bin/env bash
# Sign-in storm against the local cloud (see login_storm.mjs).
# Usage: bench/login_storm.sh [seconds per phase] (default 10); TAVLO_LOCALCLOUD_BIN picks the server binary.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TAVLO_LOCALCLOUD_BIN="${TAVLO_LOCALCLOUD_BIN:-$here/../build/default/localcloud/tavlo_localcloud}"
exec node "$here/login_storm.mjs" "$@"
