#!/usr/bin/env bash
# Storage worker throughput against cp of the same bytes (see worker_transfer.mjs).
# Usage: bench/worker_transfer.sh [MiB] (default 512); TAVLO_LOCALCLOUD_BIN picks the server binary.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export TAVLO_LOCALCLOUD_BIN="${TAVLO_LOCALCLOUD_BIN:-$here/../build/default/localcloud/tavlo_localcloud}"
exec node "$here/worker_transfer.mjs" "$@"
