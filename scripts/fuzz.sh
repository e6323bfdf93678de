#!/usr/bin/env bash
# Runs each libFuzzer target of fuzz/ briefly from its seed corpus. The targets live in the test
# build (scripts/test-build.sh), linked against the same instrumented libraries as the tests; the
# test command has built them already and sets LARK_FUZZ_PREBUILT=1.
# LARK_FUZZ_RUNS sets the number of inputs per target (default 5000), LARK_FUZZ_SEED the random
# seed (default 1, so a run is repeatable); the time limits are below. A target may add libFuzzer
# flags of its own, one a line, in fuzz/fuzz_<name>.options (a larger -max_len, say); they come
# after the defaults and win over them.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${LARK_TEST_BUILD:-build/test}
runs=${LARK_FUZZ_RUNS:-5000}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Arguments name the targets to run (fuzz_ps_convert ...); without them every target runs.
targets=("$@")
if (( ${#targets[@]} == 0 )); then
  for source in fuzz/fuzz_*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
if [ "${LARK_FUZZ_PREBUILT:-0}" != 1 ]; then
  bash scripts/test-build.sh --target "${targets[@]}"
fi

# The whole step has a time budget (LARK_FUZZ_TOTAL_SECONDS, default 150 s of wall time), shared
# out over the targets, which run LARK_FUZZ_JOBS at a time (default: one a core); no target runs
# longer than LARK_FUZZ_SECONDS nor less than 2 s, so the step stays bounded as targets are added.
jobs=${LARK_FUZZ_JOBS:-$(nproc)}
budget=${LARK_FUZZ_TOTAL_SECONDS:-150}
cap=${LARK_FUZZ_SECONDS:-15}
seconds=$(( budget * jobs / ${#targets[@]} ))
if (( seconds > cap )); then seconds=$cap; fi
if (( seconds < 2 )); then seconds=2; fi

# LARK_FUZZ_SEEDS names a folder of real PDFs (searched recursively) that seeds the whole-document
# targets besides their own corpus, with inputs up to LARK_FUZZ_SEED_MAX_LEN bytes (default 4 MiB);
# documents larger than that are left out, since libFuzzer would only read their first bytes; one
# input may take LARK_FUZZ_SEED_TIMEOUT seconds (default 120).
whole_document=" fuzz_ps_convert fuzz_pd_doc_open fuzz_page_render fuzz_cos_open fuzz_pd_crypt_open "
seed_max=${LARK_FUZZ_SEED_MAX_LEN:-4194304}
seed_dir=""
if [ -n "${LARK_FUZZ_SEEDS:-}" ]; then
  if [ ! -d "$LARK_FUZZ_SEEDS" ]; then
    echo "fuzz: LARK_FUZZ_SEEDS=$LARK_FUZZ_SEEDS is not a folder" >&2
    exit 2
  fi
  seed_dir="$build/fuzz-seeds"
  rm -rf "$seed_dir"
  mkdir -p "$seed_dir"
  n=0
  while IFS= read -r -d '' pdf; do
    n=$(( n + 1 ))
    ln -s "$(realpath "$pdf")" "$seed_dir/$n.pdf"
  done < <(find -L "$LARK_FUZZ_SEEDS" -type f -iname '*.pdf' -size -"$(( seed_max / 1024 + 1 ))"k -print0)
  echo "fuzz: $n real documents seed the whole-document targets"
fi

# One line a target ("name passed" or "name failed") for the test command's summary.
results="$build/fuzz-results.txt"
: >"$results"

run_target() {
  local name=$1 seeds="fuzz/corpus/${1#fuzz_}" work="$build/fuzz-corpus/${1#fuzz_}"
  local extra=()
  if [ -f "fuzz/$name.options" ]; then
    mapfile -t extra < <(grep -v -e '^[[:space:]]*#' -e '^[[:space:]]*$' "fuzz/$name.options")
  fi
  local corpora=("$work" "$seeds")
  if [ -n "$seed_dir" ] && [[ $whole_document == *" $name "* ]]; then
    # A whole real document may take far longer than a generated one under the sanitizers.
    extra+=("-max_len=$seed_max" "-timeout=${LARK_FUZZ_SEED_TIMEOUT:-120}")
    corpora+=("$seed_dir")
  fi
  mkdir -p "$work" "$seeds"
  if "$build/fuzz/$name" -runs="$runs" -seed="${LARK_FUZZ_SEED:-1}" -max_len=4096 \
      -timeout=10 -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$build/$name-" \
      "${extra[@]}" "${corpora[@]}" >"$build/$name.log" 2>&1; then
    echo "fuzz: $name passed (at most $runs inputs, $seconds s)"
    echo "$name passed" >>"$results"
  else
    echo "fuzz: $name FAILED; log in $build/$name.log"
    tail -n 40 "$build/$name.log"
    echo "$name failed" >>"$results"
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
