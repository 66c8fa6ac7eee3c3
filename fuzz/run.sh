#!/usr/bin/env bash
# Builds the sanitized core, checks it over the test fixtures and the
# adversarial shapes, then fuzzes it for SECONDS from the seed corpus.
# Exits non-zero on any crash, leak or broken answer invariant; a crashing
# input is kept in $VQ_FUZZ_ARTIFACTS (default /tmp/velquor-fuzz-artifacts).
#
#   fuzz/run.sh SECONDS
set -euo pipefail

seconds=${1:?usage: fuzz/run.sh SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
artifacts=${VQ_FUZZ_ARTIFACTS:-/tmp/velquor-fuzz-artifacts}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Stack-use-after-return would move locals off the stack, where the core's
# stack guard cannot measure them.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=0:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

"$here/build.sh" "$work/bin"
"$work/bin/core_check" fixtures "$root/tests"
"$work/bin/core_check" shapes

mkdir -p "$artifacts" "$work/corpus"
cp "$here"/corpus/* "$work/corpus/"
# Seeds of hundred-thousand-token runs: each takes a second, worth it only
# in a long run (core_check shapes covers those shapes every time).
if [ "$seconds" -ge 300 ]; then cp "$here"/corpus-long/* "$work/corpus/"; fi
set +e
# 4 KiB of input decodes to up to 2^16 tokens: deep and long enough, and
# still thousands of runs a second.
"$work/bin/fuzz_expand" "$work/corpus" -max_total_time="$seconds" \
  -max_len=4096 -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" \
  >"$work/fuzz.log" 2>&1
status=$?
set -e
grep -E 'ERROR|invariant broken|runtime error|stat::number_of_executed_units|Test unit written' \
  "$work/fuzz.log" || true
executed=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/fuzz.log" |
  awk '{ n += $2 } END { print n + 0 }')
echo "fuzz: $executed inputs executed in ${seconds}s"
if [ "$status" -ne 0 ]; then
  tail -n 60 "$work/fuzz.log"
  echo "fuzz: FAILED (exit $status); reproduce with core_check replay on the input in $artifacts" >&2
  exit 1
fi
echo "fuzz: no crash, leak or broken invariant"
