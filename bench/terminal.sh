#!/usr/bin/env bash
# Output to a terminal: lines.krv (200 000 numbered lines) run in a pseudo-terminal that is read
# and thrown away, against the same bytes written by a C stdio program to the same kind of
# pseudo-terminal. Prints the best time of each, their ratio, and the bytes the terminal received
# for each byte the program wrote.
#
#   bench/terminal.sh
#
# Three terminal sizes: 80 by 25, as large as the program's screen, where scrolling costs a line
# feed; 80 by 24, a row shorter, where the terminal shows a window onto the screen's bottom rows
# and scrolls by line feeds too; and 100 by 40, wider than the screen, where the screen's rows are
# drawn again instead.
# Environment: KORVANE2 names a korvane2 binary (otherwise a release build in build-bench/),
# RUNS the runs of each (default 3, the best counts), CC the C compiler (default cc).
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT_DIR=$(dirname "$BENCH_DIR")
BUILD_DIR="$ROOT_DIR/build-bench"
RUNS=${RUNS:-3}
CC=${CC:-cc}

fail() {
  echo "terminal.sh: $*" >&2
  exit 1
}

if [[ -n "${KORVANE2:-}" ]]; then
  [[ -x "$KORVANE2" ]] || fail "KORVANE2=$KORVANE2 is not an executable"
  MACHINE=$(cd "$(dirname "$KORVANE2")" && pwd)/$(basename "$KORVANE2")
else
  echo "Building korvane2 (Release) in $BUILD_DIR ..." >&2
  mkdir -p "$BUILD_DIR"
  { cmake -S "$ROOT_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKORVANE2_TESTS=OFF &&
    cmake --build "$BUILD_DIR" --target korvane2 -j2; } >"$BUILD_DIR/build.log" 2>&1 ||
    fail "building korvane2 failed (see $BUILD_DIR/build.log)"
  MACHINE="$BUILD_DIR/korvane2"
fi

mkdir -p "$BUILD_DIR/bench"
"$CC" -O2 -o "$BUILD_DIR/bench/ptyrun" "$BENCH_DIR/ptyrun.c" || fail "compiling ptyrun.c failed"
"$CC" -O2 -o "$BUILD_DIR/bench/lines" "$BENCH_DIR/lines.c" || fail "compiling lines.c failed"

# What the program writes, as its redirected output shows it.
written=$("$MACHINE" "$BENCH_DIR/lines.krv" </dev/null | wc -c)
cwritten=$("$BUILD_DIR/bench/lines" | wc -c)
[[ "$written" == "$cwritten" ]] || fail "lines.krv and lines.c write different bytes ($written, $cwritten)"

best() { # best time and its byte count of RUNS runs: ptyrun's "bytes seconds" lines
  sort -k2 -g | head -n 1
}

export LANG=C.UTF-8
printf '%-10s %12s %12s %10s %14s\n' terminal "korvane2 s" "C stdio s" ratio "bytes/written"
for size in "80 25" "80 24" "100 40"; do
  read -r columns rows <<<"$size"
  k=$(for ((i = 0; i < RUNS; i++)); do
    "$BUILD_DIR/bench/ptyrun" "$columns" "$rows" "$MACHINE" "$BENCH_DIR/lines.krv"
  done | best)
  c=$(for ((i = 0; i < RUNS; i++)); do
    "$BUILD_DIR/bench/ptyrun" "$columns" "$rows" "$BUILD_DIR/bench/lines"
  done | best)
  read -r kbytes kseconds <<<"$k"
  read -r _ cseconds <<<"$c"
  awk -v t="${columns}x$rows" -v k="$kseconds" -v c="$cseconds" -v b="$kbytes" -v w="$written" \
    'BEGIN { printf "%-10s %12.3f %12.3f %10.2f %14.3f\n", t, k, c, k / c, b / w }'
done
