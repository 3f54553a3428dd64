#!/usr/bin/env bash
# Runs one fuzz target of build-fuzz/ on its seed corpus for a while.
#
# Usage: fuzz/run.sh TARGET SECONDS [libFuzzer options...]
#   TARGET   text_fuzz, loader_fuzz, fields_fuzz, keys_fuzz, screen_fuzz, tier_fuzz, keyscript_fuzz
#            or commands_fuzz
#   SECONDS  how long (-max_total_time); 0 for no limit (then pass -runs=N)
# BUILD=dir picks another build folder (default build-fuzz). The inputs that the run adds go to
# a fresh folder under $BUILD/fuzz-work/, never into fuzz/corpus/; a finding is written to
# $BUILD/fuzz-artifacts/ and the script fails.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:?usage: fuzz/run.sh TARGET SECONDS [options]}"
seconds="${2:?usage: fuzz/run.sh TARGET SECONDS [options]}"
shift 2
build="${BUILD:-$root/build-fuzz}"
binary="$build/fuzz/$target"
if [[ ! -x "$binary" ]]; then
  echo "fuzz/run.sh: no $binary (configure with -DKORVANE2_FUZZ=ON and build)" >&2
  exit 1
fi

# Each target's seed corpus, and the options that suit its inputs.
case "$target" in
  text_fuzz) corpus=text; options=(-max_len=4096) ;;
  loader_fuzz) corpus=loader; options=(-max_len=4096 -dict="$root/fuzz/loader.dict") ;;
  fields_fuzz) corpus=fields; options=(-max_len=4400) ;;
  keys_fuzz) corpus=keys; options=(-max_len=256) ;;
  screen_fuzz) corpus=screen; options=(-max_len=512) ;;
  tier_fuzz) corpus=tier; options=(-max_len=512) ;;
  keyscript_fuzz) corpus=keyscript; options=(-max_len=1024) ;;
  commands_fuzz) corpus=commands; options=(-max_len=512) ;;
  *) echo "fuzz/run.sh: unknown target $target" >&2; exit 1 ;;
esac

mkdir -p "$build/fuzz-work" "$build/fuzz-artifacts"
work="$(mktemp -d "$build/fuzz-work/$target.XXXXXX")"
time_limit=()
if [[ "$seconds" != 0 ]]; then time_limit=(-max_total_time="$seconds"); fi
exec "$binary" "${options[@]}" -timeout=10 -rss_limit_mb=2048 "${time_limit[@]}" \
  -artifact_prefix="$build/fuzz-artifacts/$target-" -print_final_stats=1 "$@" \
  "$work" "$root/fuzz/corpus/$corpus"
