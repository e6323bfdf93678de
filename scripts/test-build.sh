#!/usr/bin/env bash
# Configures and builds the one sanitizer build that the tests and the fuzz targets share: clang
# with AddressSanitizer and UndefinedBehaviorSanitizer, the libraries instrumented for libFuzzer,
# the GoogleTest programs and fuzz targets linked against the same objects, and the benchmarks
# compiled but not linked. Arguments go to `cmake --build` (a --target list, say).
# LARK_TEST_OPTIMISED=1 builds the tests instead optimised (-O2, no sanitizers, no fuzz targets) in
# build/test-optimised, where undefined behaviour and link-order faults show that -O1 hides.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh --with-ccache clang libclang-rt-dev

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/lark-ccache}
# Paths below the checkout are hashed relative to it, so a fresh clone in another folder (as CI
# makes) still finds the objects an earlier build cached.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The test programs share a precompiled header; the cache may reuse objects made with it as long
# as the header's own inputs are unchanged (clang writes no timestamp into it).
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}

# Programs are built without debug information, which saves a third of each compile and half of
# each link; LARK_TEST_DEBUG=1 keeps it for file and line in sanitizer reports.
strip_debug=ON
if [ "${LARK_TEST_DEBUG:-0}" = 1 ]; then strip_debug=OFF; fi
if [ "${LARK_TEST_OPTIMISED:-0}" = 1 ]; then
  build=${LARK_TEST_BUILD:-build/test-optimised}
  kind=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARK_SANITIZE=OFF -DFUZZ=OFF)
else
  build=${LARK_TEST_BUILD:-build/test}
  kind=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g"
    -DLARK_SANITIZE=ON -DFUZZ=ON -DLARK_UNITY=${LARK_UNITY:-ON})
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${kind[@]}" \
  -DLARK_STRIP_LINK_DEBUG="$strip_debug" -DLARK_TESTS=ON -DLARK_BENCH=OFF \
  -DLARK_BENCH_COMPILE_ONLY=ON >/dev/null
cmake --build "$build" -j "${LARK_BUILD_JOBS:-$(nproc)}" "$@"
