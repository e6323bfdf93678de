#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (one clang build serves
# the tests and the fuzz targets) and runs all tests, then each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

optimised=${LARK_TEST_OPTIMISED:-0}
build=${LARK_TEST_BUILD:-build/test}
[ "$optimised" = 1 ] && build=${LARK_TEST_BUILD:-build/test-optimised}
export LARK_TEST_BUILD=$build
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
jobs=$(nproc)

bash scripts/test-build.sh

# Test scripts run "python3" and expect the Debian interpreter, whose modules deps.sh installs
# (fontTools among them); a version manager's shim earlier in PATH lacks them and takes seconds
# to start, once per call.
if [ -x /usr/bin/python3 ]; then
  mkdir -p "$build/python"
  ln -sf /usr/bin/python3 "$build/python/python3"
  PATH="$(cd "$build/python" && pwd):$PATH"
  export PATH
fi

# No module uses one above it: the layer check reads the order from docs/layers.txt and the uses
# from the libraries just built; a fault fails the run.
layers=0
python3 tools/layer_check.py "$build" || layers=1
# Every batched source compiles on its own too (a build with LARK_UNITY off would otherwise fail
# on a source whose batch neighbour supplied an include); sources already checked with the same
# flags and files are remembered in ~/.cache/lark-alone. The optimised build compiles them one by
# one anyway.
if [ "$optimised" != 1 ]; then
  python3 tools/unity_alone.py "$build" --each --jobs "$jobs" || layers=1
fi
# No module's not_yet.cpp keeps an entry that has work to do: the few that may stay are listed,
# with their reasons, in the check itself; a fault fails the run.
placeholders=0
python3 tools/not_yet_check.py || placeholders=1

# Results of an earlier run would be counted again.
rm -rf "$build/test-results" "$build/ctest-junit.xml" "$build/fuzz-results.txt"
# Suites labelled "slow" (whole-corpus sweeps) run only with LARK_SLOW_TESTS=1.
select=(-LE slow)
[ "${LARK_SLOW_TESTS:-0}" = 1 ] && select=()
status=$((layers | placeholders))
# CTest starts the suites it knows to be long first, from the costs of earlier runs; a fresh build
# has none, so it would meet the long road suites last and leave one core idle at the end. The
# committed costs (a run's CTestCostData.txt, refreshed by copying one) stand in until it has its own.
costs=$build/Testing/Temporary/CTestCostData.txt
if [ ! -s "$costs" ] && [ -f cmake/ctest-costs.txt ]; then
  mkdir -p "$(dirname "$costs")"
  { cat cmake/ctest-costs.txt; echo ---; } >"$costs"
fi
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 \
  --output-junit "$PWD/$build/ctest-junit.xml" "${select[@]}" || status=1

# Short runs of the fuzz targets, built above against the same libraries (the optimised build
# has none).
if [ "$optimised" != 1 ]; then
  LARK_FUZZ_PREBUILT=1 bash scripts/fuzz.sh || status=1
fi

# One closing line for the whole run, counted from the results: GoogleTest cases, the other
# CTest tests and the fuzz targets.
python3 scripts/test_summary.py "$build" || status=1
exit $status
