#!/usr/bin/env bash
# Times the start-up of korvane2: the hello example (examples/hello.krv) against a C program
# that prints the same bytes (bench/hello.c, built with cc -O2 or $CC). Each runs RUNS times in
# a row (default 300), with standard input from /dev/null and the output in a file; the outputs
# must be equal. Prints the time of one run of each and the ratio korvane2/C; the best of
# ROUNDS rounds (default 5, alternating between the two) counts.
#
# Usage: bench/startup.sh
#   KORVANE2=path/to/korvane2   the binary to time (default build/korvane2)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${RUNS:-300}"
rounds="${ROUNDS:-5}"
binary="${KORVANE2:-$root/build/korvane2}"
[[ -x "$binary" ]] || {
  echo "no executable at $binary (build it, or set KORVANE2)" >&2
  exit 1
}

work="$(mktemp -d "${TMPDIR:-/tmp}/korvane2-startup.XXXXXX")"
trap 'rm -rf "$work"' EXIT
"${CC:-cc}" -O2 -o "$work/hello" "$root/bench/hello.c"

now() { date +%s%N; }

# timeRuns <output file> <command ...>: the time of one run, in nanoseconds, over RUNS runs.
timeRuns() {
  local output=$1 start i
  shift
  start=$(now)
  for ((i = 0; i < runs; i++)); do
    "$@" </dev/null >"$output"
  done
  echo $((($(now) - start) / runs))
}

# The rounds alternate between the two, so that both see the same drift of the machine's speed.
machine="" c=""
for ((round = 0; round < rounds; round++)); do
  t=$(cd "$root/examples" && timeRuns "$work/korvane2.out" "$binary" hello.krv)
  if [[ -z "$machine" || $t -lt $machine ]]; then machine=$t; fi
  t=$(timeRuns "$work/c.out" "$work/hello")
  if [[ -z "$c" || $t -lt $c ]]; then c=$t; fi
done
if ! cmp -s "$work/korvane2.out" "$work/c.out"; then
  echo "korvane2 and the C hello printed different bytes" >&2
  exit 1
fi
awk -v m="$machine" -v c="$c" -v runs="$runs" 'BEGIN {
  printf "hello, one run (best round of %d runs): korvane2 %.3f ms, C %.3f ms, korvane2/C %.2f\n",
    runs, m / 1e6, c / 1e6, m / c
}'
