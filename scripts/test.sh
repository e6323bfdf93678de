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

# Test scripts run "python3" and expect the Debian interpreter, whose modules deps.sh installs
# (fontTools among them); a version manager's shim earlier in PATH lacks them and takes seconds
# to start, once per call.
if [ -x /usr/bin/python3 ]; then
  mkdir -p "$build/python"
  ln -sf /usr/bin/python3 "$build/python/python3"
  PATH="$(cd "$build/python" && pwd):$PATH"
  export PATH
fi

# Programs are built without debug information, which saves a third of each compile and half of
# each link; LARK_TEST_DEBUG=1 keeps it for file and line in sanitizer reports.
strip_debug=ON
if [ "${LARK_TEST_DEBUG:-0}" = 1 ]; then strip_debug=OFF; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DLARK_SANITIZE=ON -DLARK_STRIP_LINK_DEBUG="$strip_debug" -DLARK_TESTS=ON -DLARK_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
log="$build/ctest-summary.log"
# Suites labelled "slow" (whole-corpus sweeps) run only with LARK_SLOW_TESTS=1.
select=(-LE slow)
[ "${LARK_SLOW_TESTS:-0}" = 1 ] && select=()
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 "${select[@]}" | tee "$log"

# Short runs of the fuzz targets (built with clang, which deps.sh installs).
fuzz_runs=0
if [ -f scripts/fuzz.sh ]; then
  bash scripts/fuzz.sh
  fuzz_runs=$(ls fuzz/fuzz_*.cpp 2>/dev/null | wc -l)
fi

# One closing line for the whole run: every GoogleTest case run (CTest runs them a suite at a
# time), the other CTest tests and the fuzz targets.
total=$(sed -n 's/.*tests failed out of \([0-9]*\).*/\1/p' "$log" | tail -n 1)
read -r suites cases < <(find "$build" -name '*.cases' -exec cat {} + | awk -v slow="${LARK_SLOW_TESTS:-0}" \
  '{ s += $1; c += $2; if (slow == 1) { s += $3; c += $4 } } END { print s + 0, c + 0 }')
echo "summary: $(( ${total:-0} - suites + cases + fuzz_runs )) passed, 0 failed"
