#!/usr/bin/env bash
# Times how long korvane2 takes to load large programs, to show that loading is linear in the
# program's size.
#
# Three programs are generated: 1 000 000 lines with 100 000 LABELs, and the half- and
# quarter-size versions with proportionally fewer labels. Besides the LABELs they hold branches
# (BRA, BRN, BRZ, LBR) forward and backward to those labels, ordinary instructions, comments,
# indented lines with TABs and blank lines. Line 1 is HALT, so the run stops at its first
# instruction and the time measured is that of reading, encoding, resolving and decoding.
#
# Each program is run RUNS times (default 3) with standard input from /dev/null; the best
# wall-clock time is printed with the lines per second. The output of every run must be the
# banner and its empty line and nothing else (no message).
#
# Usage: bench/loadtime.sh
#   KORVANE2=path/to/korvane2   the binary to time (default build/korvane2; when that does not
#                               exist, a release build is made in build-loadbench/)
#   LINES=1000000               the size of the largest program
#   RUNS=3                      runs per program, the best one counts
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
lines="${LINES:-1000000}"
runs="${RUNS:-3}"

if [[ -n "${KORVANE2:-}" ]]; then
  binary="$KORVANE2"
elif [[ -x "$root/build/korvane2" ]]; then
  binary="$root/build/korvane2"
else
  binary="$root/build-loadbench/korvane2"
  echo "building a release build in build-loadbench/ (log: build-loadbench/build.log)"
  mkdir -p "$root/build-loadbench"
  {
    cmake -S "$root" -B "$root/build-loadbench" -DCMAKE_BUILD_TYPE=Release -DKORVANE2_TESTS=OFF &&
      cmake --build "$root/build-loadbench" -j2 --target korvane2
  } >"$root/build-loadbench/build.log" 2>&1 || {
    echo "the build failed; see build-loadbench/build.log" >&2
    exit 1
  }
fi
if [[ ! -x "$binary" ]]; then
  echo "no executable at $binary (build it, or set KORVANE2)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/korvane2-loadtime.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Seconds since some fixed moment, with a fraction.
now() {
  if [[ -n "${EPOCHREALTIME:-}" ]]; then
    echo "${EPOCHREALTIME/,/.}"
  else
    date +%s.%N
  fi
}

# makeProgram FILE LINES: a program of exactly LINES lines, one LABEL in every ten.
# Label k (0-based) has the id (k * 7919) mod 1000003 - 500000: distinct, negative and
# positive, scattered over a range about ten times the label count. The branches of a group
# name a label declared further up (backward) or one still to come (forward), chosen by a
# fixed pseudo-random sequence so that every run sees the same program.
makeProgram() {
  awk -v total="$2" -v q="'" 'BEGIN {
    srand(12345)
    labels = int(total / 10)
    if (labels < 1) labels = 1
    split("SET 1 5|ADD 1 2 3|MOVE 3 4|CMP 1 4|INC 7|SETC 9 x|MUL 4 5 6|DEC 8|WRITE 1", plain, "|")
    print "HALT"
    printed = 1
    k = 0
    while (printed < total) {
      # One group of ten lines: LABEL, three branches, four ordinary instructions, a comment
      # and a blank line, in a mixed order.
      if (k < labels) {
        print "LABEL " id(k) "   " q " label " k
        printed++
        k++
      }
      for (j = 0; j < 9 && printed < total; j++) {
        if (j == 1 || j == 4 || j == 7) print branch(k)
        else if (j == 2) print q " a comment line, as programs hold many of them"
        else if (j == 5) print ""
        else if (j == 8) print "\t  " plain[1 + int(rand() * 9)] "\t" q " trailing comment"
        else print plain[1 + int(rand() * 9)]
        printed++
      }
    }
  }
  function id(n) { return (n * 7919) % 1000003 - 500000 }
  function branch(declared,    target, kind) {
    # Backward to a label already declared, or forward to one still to come.
    if (rand() < 0.5 || declared >= labels) target = int(rand() * declared)
    else target = declared + int(rand() * (labels - declared))
    kind = int(rand() * 4)
    if (kind == 0) return "BRA " id(target)
    if (kind == 1) return "brn " id(target)
    if (kind == 2) return "BRZ\t" id(target)
    return "LBR 1 2 " id(target)
  }' >"$1"
}

# Output of a run that loaded and halted: the banner, its line break and an empty line.
expected="$work/expected"
printf 'Korvane2 Virtual Machine v.2.1.2\r\n\r\n' >"$expected"

run() {
  local file="$1" count="$2" output="$work/output" best="" start end seconds
  for ((r = 0; r < runs; r++)); do
    start="$(now)"
    "$binary" "$file" </dev/null >"$output" 2>&1
    end="$(now)"
    if ! cmp -s "$output" "$expected"; then
      echo "the run of $count lines did not end with the banner alone; it printed:" >&2
      head -c 400 "$output" | tr -d '\r' >&2
      echo >&2
      exit 1
    fi
    seconds="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')"
    if [[ -z "$best" ]] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best="$seconds"
    fi
  done
  awk -v count="$count" -v seconds="$best" -v bytes="$(wc -c <"$file" | tr -d ' ')" 'BEGIN {
    rate = seconds > 0 ? count / seconds : 0
    printf "%9d lines %7.1f MB %8.3f s %12.0f lines/s\n", count, bytes / 1048576, seconds, rate
  }'
}

echo "binary: $binary (best of $runs runs)"
for size in $((lines / 4)) $((lines / 2)) "$lines"; do
  makeProgram "$work/program-$size.krv" "$size"
done
for size in $((lines / 4)) $((lines / 2)) "$lines"; do
  run "$work/program-$size.krv" "$size"
done
