#!/usr/bin/env bash
# Converts a PDF file to a PostScript job with the conversion host program.
# Usage: scripts/run.sh input.pdf [output.ps]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: $0 input.pdf [output.ps]" >&2
  exit 2
fi
bash "$root/scripts/deps.sh" --with-ccache >&2
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARK_TESTS=OFF -DLARK_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target sorvex-convert >&2
exec "$build/tools/sorvex-convert" "$@"
