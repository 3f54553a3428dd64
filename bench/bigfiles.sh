#!/usr/bin/env bash
# Times korvane2 on very large program files, to show that reading them takes linear time:
#   - a program of comment and blank lines ending with HALT (SIZE_MB and SIZE_MB/2 megabytes);
#   - a program whose first line is one SET with a trailing comment of SIZE_MB/2 megabytes (and
#     one of SIZE_MB/4), followed by HALT.
# The seconds and megabytes per second of each run are printed; the half-size runs should take
# about half as long.
#
# Usage: bench/bigfiles.sh            (KORVANE2=path/to/korvane2, default build/korvane2;
#                                      SIZE_MB=100 by default)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${KORVANE2:-$root/build/korvane2}"
sizeMb="${SIZE_MB:-100}"
if [[ ! -x "$binary" ]]; then
  echo "no executable at $binary (build it, or set KORVANE2)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/korvane2-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# Seconds since some fixed moment, with a fraction where the shell or date can give one.
now() {
  if [[ -n "${EPOCHREALTIME:-}" ]]; then
    echo "${EPOCHREALTIME/,/.}"
  else
    date +%s.%N 2>/dev/null | sed 's/N$/0/'
  fi
}

# A program of comment lines, blank lines and indented comments of about $2 MB, then HALT.
makeComments() {
  local file="$1" megabytes="$2"
  # yes ends through SIGPIPE when head has enough; that is no failure here.
  (
    set +o pipefail
    yes "$(printf "' a comment line as a long program might hold it, 0123456789\n\n   \t' an indented comment after a blank line")" |
      head -c "$((megabytes * 1024 * 1024))" >"$file"
  )
  printf '\nHALT\n' >>"$file"
}

# One SET line whose trailing comment is $2 MB long, then HALT.
makeLongLine() {
  local file="$1" megabytes="$2"
  {
    printf "SET 1 5 '"
    head -c "$((megabytes * 1024 * 1024))" /dev/zero | tr '\0' 'x'
    printf '\nHALT\n'
  } >"$file"
}

run() {
  local label="$1" file="$2"
  local bytes start end output="$work/output"
  bytes="$(wc -c <"$file" | tr -d ' ')"
  start="$(now)"
  "$binary" "$file" </dev/null >"$output" 2>&1
  end="$(now)"
  awk -v label="$label" -v bytes="$bytes" -v start="$start" -v end="$end" 'BEGIN {
    seconds = end - start
    megabytes = bytes / 1048576
    rate = seconds > 0 ? megabytes / seconds : 0
    printf "%-28s %8.1f MB %8.3f s %10.1f MB/s\n", label, megabytes, seconds, rate
  }'
  # The run is cheap to check: a program that loaded and halted leaves no exit prompt.
  if grep -q "Press any key to exit." "$output"; then
    echo "  the run stopped with a message:" >&2
    grep -a -v "^\s*$" "$output" | head -c 300 >&2
    echo >&2
  fi
}

half=$((sizeMb / 2))
quarter=$((sizeMb / 4))
echo "binary: $binary"
makeComments "$work/comments-$sizeMb.krv" "$sizeMb"
makeComments "$work/comments-$half.krv" "$half"
makeLongLine "$work/longline-$half.krv" "$half"
makeLongLine "$work/longline-$quarter.krv" "$quarter"

run "comments and blank lines" "$work/comments-$half.krv"
run "comments and blank lines" "$work/comments-$sizeMb.krv"
run "one long line" "$work/longline-$quarter.krv"
run "one long line" "$work/longline-$half.krv"
