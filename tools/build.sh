#!/bin/sh
# Builds vq_check from the core's sources and the lexer.
#   tools/build.sh [OUTPUT_DIR]     (default: target/tools)
#   SANITIZE=1 tools/build.sh ...   with address and undefined-behaviour checks
#   CXX=clang++ tools/build.sh ...  another compiler
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/target/tools"}
objects="$out/objects"
mkdir -p "$objects"

cxx=${CXX:-}
if [ -z "$cxx" ]; then
  if command -v g++ >/dev/null 2>&1; then cxx=g++; else cxx=clang++; fi
fi

flags="-std=c++20 -O2 -Wall -Wextra"
if [ "${SANITIZE:-0}" = 1 ]; then
  flags="$flags -g -fsanitize=address,undefined -fno-omit-frame-pointer"
fi

rm -f "$objects"/*.o
sources=$(find "$root/src/core" "$root/tools" -name '*.cpp' | sort)
pids=""
for source in $sources; do
  object="$objects/$(echo "${source#"$root"/}" | tr / _).o"
  # shellcheck disable=SC2086 # flags are words
  $cxx $flags -c "$source" -o "$object" &
  pids="$pids $!"
done
status=0
for pid in $pids; do
  wait "$pid" || status=1
done
[ "$status" = 0 ] || { echo "tools/build.sh: compiling failed" >&2; exit 1; }
# shellcheck disable=SC2086 # flags are words
$cxx $flags -o "$out/vq_check" "$objects"/*.o
