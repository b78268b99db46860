#!/bin/sh
# Builds the fuzz targets, then runs each for SECONDS, two at a time, under
# nice. Usage, from anywhere:
#   fuzz/run.sh SECONDS [TARGET...]     (default: every fuzz/*_fuzz.cpp)
# Each target starts from its checked-in corpus fuzz/corpus/<name> (the
# target's name without "_fuzz"; the YAML reader's is fuzz/corpus/yaml) and
# keeps what it finds in build-fuzz/corpus/<target>. The log of each run is
# build-fuzz/<target>.log, and a crashing input lands in build-fuzz/crashes/.
# The exit status is 1 when any target failed. FUZZ_JOBS sets how many run
# at once; FUZZ_SKIP_BUILD=1 runs the targets as last built.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: fuzz/run.sh SECONDS [TARGET...]" >&2; exit 2; }
seconds=$1
shift
out=${FUZZ_OUT:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-2}
[ "${FUZZ_SKIP_BUILD:-0}" = 1 ] || "$root/fuzz/build.sh" "$out"
if [ $# -eq 0 ]; then
  for src in "$root"/fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    set -- "$@" "$name"
  done
fi

corpus_of() {
  case $1 in
    yaml_reader_fuzz) echo yaml ;;
    *) echo "${1%_fuzz}" ;;
  esac
}

run_one() {
  target=$1
  corpus=$(corpus_of "$target")
  mkdir -p "$out/corpus/$target" "$out/crashes"
  dict=
  [ -f "$root/fuzz/$corpus.dict" ] && dict="-dict=$root/fuzz/$corpus.dict"
  # shellcheck disable=SC2086
  if nice -n 15 "$out/$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/crashes/$target-" $dict \
      "$out/corpus/$target" "$root/fuzz/corpus/$corpus" >"$out/$target.log" 2>&1; then
    echo "$target: $(grep -m1 'stat::number_of_executed_units' "$out/$target.log" |
      sed 's/.*: *//') executions, no finding"
  else
    echo "$target: FAILED, see $out/$target.log"
    return 1
  fi
}

status=0
running=0
pids=
for target in "$@"; do
  run_one "$target" &
  pids="$pids $!"
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    for pid in $pids; do wait "$pid" || status=1; done
    pids=
    running=0
  fi
done
for pid in $pids; do wait "$pid" || status=1; done
exit $status
