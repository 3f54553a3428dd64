#!/usr/bin/env bash
# The interactive debugger's engine on the compute benchmarks, without a terminal: for each
# program, korvane2's own time (its machine, in the same process), the instructions a second with
# the history recorded (keyframes and replay) and with none (--no-history: the machine's counted
# form), the history's size, and how long a step back, 1000 steps back and a jump to the middle
# of the run take at its end (without history: a step back).
#
#   bench/history.sh [program ...]   programs: count primes sieve collatz brr hash search
#                                    (default: all)
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT_DIR=$(dirname "$BENCH_DIR")
BUILD_DIR="$ROOT_DIR/build-bench"
ALL_PROGRAMS=(count primes sieve collatz brr hash search)

if [[ $# -gt 0 ]]; then
  PROGRAMS=("$@")
else
  PROGRAMS=("${ALL_PROGRAMS[@]}")
fi

echo "Building history_bench (Release) in $BUILD_DIR ..." >&2
mkdir -p "$BUILD_DIR"
if ! { cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKORVANE2_TESTS=OFF &&
  cmake --build "$BUILD_DIR" --target history_bench -j2; } >"$BUILD_DIR/history-build.log" 2>&1; then
  tail -n 30 "$BUILD_DIR/history-build.log" >&2
  echo "history.sh: building history_bench failed" >&2
  exit 1
fi
cd "$BENCH_DIR"
for name in "${PROGRAMS[@]}"; do
  [[ -f "$name.krv" ]] || { echo "history.sh: no program $name.krv" >&2; exit 1; }
  printf '%-8s %s\n' "$name" "$("$BUILD_DIR/history_bench" "$name.krv")"
done
