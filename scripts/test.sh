#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs all tests.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --with-ccache

build=${LARK_TEST_BUILD:-build/test}
jobs=$(nproc)
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/lark-ccache}
# Paths below the checkout are hashed relative to it, so a fresh clone in another folder (as CI
# makes) still finds the objects an earlier build cached; fuzz.sh inherits both settings.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DLARK_SANITIZE=ON -DLARK_TESTS=ON -DLARK_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
log="$build/ctest-summary.log"
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 | tee "$log"

# Short runs of the fuzz targets (built with clang, which deps.sh installs).
fuzz_runs=0
if [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
  fuzz_runs=$(ls fuzz/fuzz_*.cpp 2>/dev/null | wc -l)
fi

# One closing line for the whole run: CTest's count plus the fuzz targets.
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
echo "summary: $(( ${total:-0} + fuzz_runs )) passed, 0 failed"
