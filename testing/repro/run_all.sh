#!/usr/bin/env bash
# Runs every fault check of this folder with one converter and fails when any of them does.
# Usage: testing/repro/run_all.sh CONVERTER
# Each check writes its PDF, converts it at the levels its fault concerns and compares
# Ghostscript's rendering of every job with that of the PDF.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
converter=${1:?usage: run_all.sh CONVERTER}
failed=0
for check in "$here"/*.py; do
  name=$(basename "$check" .py)
  # What the checks share is not a check of its own.
  case "$name" in job_vs_pdf | flatten_repro_check) continue ;; esac
  echo "== $name"
  if ! python3 "$check" --converter "$converter"; then
    echo "FAILED: $name"
    failed=$((failed + 1))
  fi
done
echo "repro checks failed: $failed"
[ "$failed" -eq 0 ]
