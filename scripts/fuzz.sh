#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (in build/fuzz) and runs each one briefly from
# its seed corpus. LARK_FUZZ_RUNS sets the number of inputs per target (default 5000),
# LARK_FUZZ_SEED the random seed (default 1, so a run is repeatable); the time limits are below.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh clang libclang-rt-dev

build=${LARK_FUZZ_BUILD:-build/fuzz}
runs=${LARK_FUZZ_RUNS:-5000}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Programs are built without debug information, which saves a third of each compile and half of
# each link; LARK_TEST_DEBUG=1 keeps it for file and line in sanitizer reports.
strip_debug=ON
if [ "${LARK_TEST_DEBUG:-0}" = 1 ]; then strip_debug=OFF; fi
# The library is built with coverage instrumentation so the fuzzer sees its branches.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DLARK_SANITIZE=ON -DLARK_STRIP_LINK_DEBUG="$strip_debug" -DLARK_TESTS=OFF -DLARK_BENCH=OFF -DFUZZ=ON >/dev/null

targets=()
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  targets+=("$name")
done
cmake --build "$build" --target "${targets[@]}"

# The whole step has a time budget (LARK_FUZZ_TOTAL_SECONDS, default 150 s of wall time), shared
# out over the targets, which run LARK_FUZZ_JOBS at a time (default: one a core); no target runs
# longer than LARK_FUZZ_SECONDS nor less than 2 s, so the step stays bounded as targets are added.
jobs=${LARK_FUZZ_JOBS:-$(nproc)}
budget=${LARK_FUZZ_TOTAL_SECONDS:-150}
cap=${LARK_FUZZ_SECONDS:-15}
seconds=$(( budget * jobs / ${#targets[@]} ))
if (( seconds > cap )); then seconds=$cap; fi
if (( seconds < 2 )); then seconds=2; fi

run_target() {
  local name=$1 seeds="fuzz/corpus/${1#fuzz_}" work="$build/corpus/${1#fuzz_}"
  mkdir -p "$work" "$seeds"
  if "$build/fuzz/$name" -runs="$runs" -seed="${LARK_FUZZ_SEED:-1}" -max_len=4096 \
      -timeout=10 -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$build/$name-" \
      "$work" "$seeds" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name passed (at most $runs inputs, $seconds s)"
  else
    echo "fuzz: $name FAILED; log in $build/$name.log"
    tail -n 40 "$build/$name.log"
    return 1
  fi
}

failed=0
running=0
for name in "${targets[@]}"; do
  if (( running >= jobs )); then
    wait -n || failed=1
    running=$(( running - 1 ))
  fi
  run_target "$name" &
  running=$(( running + 1 ))
done
while (( running > 0 )); do
  wait -n || failed=1
  running=$(( running - 1 ))
done
exit $failed
