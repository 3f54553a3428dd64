#!/usr/bin/env bash
# Runs each benchmark program in its four versions (korvane2, C, Lua 5.4, LuaJIT), checks that all
# four print the same bytes, and prints the best wall-clock time of each with the ratios.
#
#   bench/run.sh [program ...]      programs: count primes sieve collatz brr hash search
#                                   (default: all)
#
# LuaJIT runs <name>.luajit.lua where that file exists (where Lua 5.4's syntax, such as the
# integer division operator, is not LuaJIT's), otherwise the same <name>.lua as Lua 5.4.
#
# Environment: KORVANE2 names a korvane2 binary to use instead of building one; RUNS sets how
# many times each version runs (default 3, the best time counts); CC the C compiler (default cc).
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT_DIR=$(dirname "$BENCH_DIR")
BUILD_DIR="$ROOT_DIR/build-bench"
RUNS=${RUNS:-3}
CC=${CC:-cc}
ALL_PROGRAMS=(count primes sieve collatz brr hash search)

fail() {
  echo "run.sh: $*" >&2
  exit 1
}

if [[ $# -gt 0 ]]; then
  PROGRAMS=("$@")
else
  PROGRAMS=("${ALL_PROGRAMS[@]}")
fi
for name in "${PROGRAMS[@]}"; do
  for ext in krv c lua; do
    [[ -f "$BENCH_DIR/$name.$ext" ]] || fail "no program $BENCH_DIR/$name.$ext"
  done
done
[[ "$RUNS" =~ ^[1-9][0-9]*$ ]] || fail "RUNS must be a positive whole number, not '$RUNS'"

command -v lua5.4 >/dev/null 2>&1 || fail "lua5.4 is not installed: run scripts/deps as root"
command -v luajit >/dev/null 2>&1 || fail "luajit is not installed: run scripts/deps as root"
command -v "$CC" >/dev/null 2>&1 || fail "no C compiler '$CC'"

# The korvane2 binary: the given one, or a release build of this checkout.
if [[ -n "${KORVANE2:-}" ]]; then
  [[ -x "$KORVANE2" ]] || fail "KORVANE2=$KORVANE2 is not an executable"
  # The programs run from the benchmark folder: a relative name is taken from here.
  MACHINE=$(cd "$(dirname "$KORVANE2")" && pwd)/$(basename "$KORVANE2")
else
  echo "Building korvane2 (Release) in $BUILD_DIR ..." >&2
  mkdir -p "$BUILD_DIR"
  BUILD_LOG="$BUILD_DIR/build.log"
  if ! { cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKORVANE2_TESTS=OFF &&
    cmake --build "$BUILD_DIR" --target korvane2 -j2; } >"$BUILD_LOG" 2>&1; then
    tail -n 30 "$BUILD_LOG" >&2
    fail "building korvane2 failed (the whole log: $BUILD_LOG)"
  fi
  MACHINE="$BUILD_DIR/korvane2"
fi

mkdir -p "$BUILD_DIR/bench"
WORK_DIR=$(mktemp -d)
trap 'rm -rf "$WORK_DIR"' EXIT

for name in "${PROGRAMS[@]}"; do
  "$CC" -O2 -o "$BUILD_DIR/bench/$name" "$BENCH_DIR/$name.c" || fail "compiling $name.c failed"
done

# Prints the current time in nanoseconds.
now() { date +%s%N; }

# runVersion <output file> <command ...>: runs the command RUNS times with its output in the file
# and prints the best wall-clock time in seconds. Standard input is empty, so nothing waits for a
# key. A failing command or output that changes between runs ends the script.
runVersion() {
  local output=$1
  shift
  local best="" start end elapsed run
  for ((run = 1; run <= RUNS; run++)); do
    start=$(now)
    "$@" </dev/null >"$output.run" 2>"$output.err" || fail "'$*' failed: $(head -c 500 "$output.err")"
    end=$(now)
    elapsed=$((end - start))
    if [[ -z "$best" || $elapsed -lt $best ]]; then best=$elapsed; fi
    if [[ $run -eq 1 ]]; then
      mv "$output.run" "$output"
    elif ! cmp -s "$output.run" "$output"; then
      fail "'$*' printed different output on run $run"
    fi
  done
  awk -v ns="$best" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

showBytes() { od -c "$1" | head -20; }

RESULTS="$WORK_DIR/results"
: >"$RESULTS"
for name in "${PROGRAMS[@]}"; do
  echo "Running $name ..." >&2
  # korvane2 prints its banner and an empty line before the program's own output.
  machineTime=$(cd "$BENCH_DIR" && runVersion "$WORK_DIR/$name.krv.raw" "$MACHINE" "$name.krv")
  tail -n +3 "$WORK_DIR/$name.krv.raw" >"$WORK_DIR/$name.krv.out"
  cTime=$(runVersion "$WORK_DIR/$name.c.out" "$BUILD_DIR/bench/$name")
  luaTime=$(runVersion "$WORK_DIR/$name.lua.out" lua5.4 "$BENCH_DIR/$name.lua")
  jitSource="$BENCH_DIR/$name.luajit.lua"
  [[ -f "$jitSource" ]] || jitSource="$BENCH_DIR/$name.lua"
  jitTime=$(runVersion "$WORK_DIR/$name.luajit.out" luajit "$jitSource")

  banner=$(head -n 2 "$WORK_DIR/$name.krv.raw" | od -An -c | tr -s ' ')
  expectedBanner=$(printf 'Korvane2 Virtual Machine v.2.1.2\r\n\r\n' | od -An -c | tr -s ' ')
  [[ "$banner" == "$expectedBanner" ]] || {
    showBytes "$WORK_DIR/$name.krv.raw" >&2
    fail "$name: korvane2 did not start with its banner and an empty line"
  }
  for other in c lua luajit; do
    if ! cmp -s "$WORK_DIR/$name.krv.out" "$WORK_DIR/$name.$other.out"; then
      echo "korvane2 printed (after its banner):" >&2
      showBytes "$WORK_DIR/$name.krv.out" >&2
      echo "the $other version printed:" >&2
      showBytes "$WORK_DIR/$name.$other.out" >&2
      fail "$name: the outputs of korvane2 and the $other version differ"
    fi
  done
  [[ -s "$WORK_DIR/$name.c.out" ]] || fail "$name: the programs printed nothing"
  echo "$name $machineTime $cTime $luaTime $jitTime" >>"$RESULTS"
done

echo "All outputs agree (best of $RUNS runs, wall-clock seconds)."
awk '
  function ratio(a, b) { return b > 0 ? a / b : 0 }
  function mean(sum, n) { return n ? exp(sum / n) : 0 }
  BEGIN {
    printf "%-10s %10s %8s %8s %8s %11s %13s %16s\n", "program", "korvane2 s", "C s", "Lua s",
      "LuaJIT s", "korvane2/C", "korvane2/Lua", "korvane2/LuaJIT"
  }
  {
    rc = ratio($2, $3); rl = ratio($2, $4); rj = ratio($2, $5)
    printf "%-10s %10.3f %8.3f %8.3f %8.3f %11.2f %13.2f %16.2f\n", $1, $2, $3, $4, $5, rc, rl, rj
    if (rc > 0) { logC += log(rc); nC++ }
    if (rl > 0) { logL += log(rl); nL++ }
    if (rj > 0) { logJ += log(rj); nJ++ }
  }
  END {
    printf "%-10s %10s %8s %8s %8s %11.2f %13.2f %16.2f\n", "geo. mean", "", "", "", "",
      mean(logC, nC), mean(logL, nL), mean(logJ, nJ)
  }' "$RESULTS"
