#!/bin/sh
# The expansion-cost benchmark of velquor_macros; see bench/README.md.
#   bench/run.sh            full run (a few minutes)
#   bench/run.sh --quick    fewer runs, sizes up to 10^5 tokens, dev build only
# Other options: --runs N, --work DIR, --skip depth|profile|builds.
set -e
for tool in python3 cargo rustc /usr/bin/time; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run.sh: needs $tool" >&2; exit 1; }
done
exec python3 "$(dirname "$0")/measure.py" "$@"
