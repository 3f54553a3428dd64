#!/usr/bin/env bash
# The cost of korvane2-debug per instruction, against korvane2, on the benchmark programs:
# korvane2, korvane2-debug --run (the stepper with nothing to watch), --profile, and --trace
# written to /dev/null (for at most TRACE_STEPS steps, the trace being slow by nature).
#
#   bench/debug.sh [program ...]    programs: count primes sieve collatz brr hash search
#                                   (default: all)
#
# Environment: KORVANE2 and KORVANE2_DEBUG name the binaries to use instead of building them;
# RUNS sets how many times each runs (default 3, the best time counts); TRACE_STEPS the steps
# traced (default 20000000).
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT_DIR=$(dirname "$BENCH_DIR")
BUILD_DIR="$ROOT_DIR/build-bench"
RUNS=${RUNS:-3}
TRACE_STEPS=${TRACE_STEPS:-20000000}
ALL_PROGRAMS=(count primes sieve collatz brr hash search)

fail() {
  echo "debug.sh: $*" >&2
  exit 1
}

if [[ $# -gt 0 ]]; then
  PROGRAMS=("$@")
else
  PROGRAMS=("${ALL_PROGRAMS[@]}")
fi
for name in "${PROGRAMS[@]}"; do
  [[ -f "$BENCH_DIR/$name.krv" ]] || fail "no program $BENCH_DIR/$name.krv"
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || fail "RUNS must be a positive whole number, not '$RUNS'"
[[ "$TRACE_STEPS" =~ ^[1-9][0-9]*$ ]] || fail "TRACE_STEPS must be a positive whole number"

absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
if [[ -n "${KORVANE2:-}" || -n "${KORVANE2_DEBUG:-}" ]]; then
  [[ -x "${KORVANE2:-}" ]] || fail "KORVANE2=${KORVANE2:-} is not an executable"
  [[ -x "${KORVANE2_DEBUG:-}" ]] || fail "KORVANE2_DEBUG=${KORVANE2_DEBUG:-} is not an executable"
  MACHINE=$(absolute "$KORVANE2")
  DEBUGGER=$(absolute "$KORVANE2_DEBUG")
else
  echo "Building korvane2 and korvane2-debug (Release) in $BUILD_DIR ..." >&2
  mkdir -p "$BUILD_DIR"
  BUILD_LOG="$BUILD_DIR/build.log"
  if ! { cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKORVANE2_TESTS=OFF &&
    cmake --build "$BUILD_DIR" --target korvane2 korvane2-debug -j2; } >"$BUILD_LOG" 2>&1; then
    tail -n 30 "$BUILD_LOG" >&2
    fail "building failed (the whole log: $BUILD_LOG)"
  fi
  MACHINE="$BUILD_DIR/korvane2"
  DEBUGGER="$BUILD_DIR/korvane2-debug"
fi

now() { date +%s%N; }

# best <command ...>: the best wall-clock time of RUNS runs, in nanoseconds. Standard input is
# empty and the output goes nowhere; exit status 3 (the step limit) counts as success.
best() {
  local best="" start end elapsed status run
  for ((run = 1; run <= RUNS; run++)); do
    start=$(now)
    status=0
    "$@" </dev/null >/dev/null 2>&1 || status=$?
    end=$(now)
    [[ $status -eq 0 || $status -eq 3 ]] || fail "'$*' failed with exit status $status"
    elapsed=$((end - start))
    if [[ -z "$best" || $elapsed -lt $best ]]; then best=$elapsed; fi
  done
  echo "$best"
}

RESULTS=$(mktemp)
trap 'rm -f "$RESULTS"' EXIT
cd "$BENCH_DIR"
for name in "${PROGRAMS[@]}"; do
  echo "Running $name ..." >&2
  # The steps of the whole run, from the profile.
  steps=$("$DEBUGGER" --profile --format=json --profile-file=/dev/stdout "$name.krv" </dev/null |
    grep -o '"steps":[0-9]*' | cut -d: -f2)
  [[ -n "$steps" ]] || fail "$name: no step count from the profile"
  traced=$((steps < TRACE_STEPS ? steps : TRACE_STEPS))
  machine=$(best "$MACHINE" "$name.krv")
  run=$(best "$DEBUGGER" --run "$name.krv")
  profile=$(best "$DEBUGGER" --profile --profile-file=/dev/null "$name.krv")
  trace=$(best "$DEBUGGER" --trace --trace-file=/dev/null --max-steps="$traced" "$name.krv")
  echo "$name $steps $machine $run $profile $traced $trace" >>"$RESULTS"
done

echo "Best of $RUNS runs; ns/step is the wall-clock time over the steps that korvane2-debug counts."
awk '
  BEGIN {
    printf "%-9s %12s %10s %10s %10s %10s %9s %9s %10s\n", "program", "steps", "korvane2",
      "--run", "--profile", "--trace", "run/k2", "prof/k2", "trace/k2"
    printf "%-9s %12s %10s %10s %10s %10s %9s %9s %10s\n", "", "", "ns/step", "ns/step",
      "ns/step", "ns/step", "", "", ""
  }
  {
    k = $3 / $2; r = $4 / $2; p = $5 / $2; t = $7 / $6
    printf "%-9s %12d %10.2f %10.2f %10.2f %10.1f %9.2f %9.2f %10.1f\n", $1, $2, k, r, p, t,
      r / k, p / k, t / k
    lr += log(r / k); lp += log(p / k); lt += log(t / k); n++
  }
  END {
    if (n) printf "%-9s %12s %10s %10s %10s %10s %9.2f %9.2f %10.1f\n", "geo. mean", "", "", "",
      "", "", exp(lr / n), exp(lp / n), exp(lt / n)
  }' "$RESULTS"
