#!/usr/bin/env bash
# Builds, into DIR, the fuzzer over the core (libFuzzer with AddressSanitizer
# and UndefinedBehaviorSanitizer) and the same sanitizers' core_check and
# make_corpus. Needs clang 14 with its runtimes (Debian: clang-14,
# libclang-rt-14-dev).
#
#   fuzz/build.sh DIR
set -euo pipefail

out=${1:?usage: fuzz/build.sh DIR}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
cxx=${VQ_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++)}
mkdir -p "$out/fuzzer" "$out/checked"

flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -Wall -Wextra
  -fsanitize=address,undefined -fno-sanitize-recover=undefined)
mapfile -t core < <(find "$root/src/core" -name '*.cpp' | sort)
helpers=("$here"/byte_format.cpp "$here"/rust_lexer.cpp
  "$here"/answer_check.cpp "$here"/fixture_uses.cpp "$root/tools/lexer.cpp")

# compile OBJECT_DIR EXTRA_FLAG SOURCE...: one object per source, in parallel.
compile() {
  local dir=$1 extra=$2
  shift 2
  local pids=() source object
  for source in "$@"; do
    object=$(echo "${source#"$root"/}" | tr / _)
    object="$dir/${object%.cpp}.o"
    "$cxx" "${flags[@]}" $extra -c "$source" -o "$object" &
    pids+=($!)
  done
  local pid failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  return $failed
}

# The fuzzer's view of coverage is the core's and the decoder's only.
compile "$out/fuzzer" -fsanitize=fuzzer-no-link "${core[@]}" "${helpers[@]}" \
  "$here/fuzz_expand.cpp"
compile "$out/checked" "" "${core[@]}" "${helpers[@]}" "$here/core_check.cpp" \
  "$here/make_corpus.cpp"

# objects DIR: the core's and the helpers' objects, no program's main.
objects() {
  local source object
  for source in "${core[@]}" "${helpers[@]}"; do
    object=$(echo "${source#"$root"/}" | tr / _)
    echo "$1/${object%.cpp}.o"
  done
}
mapfile -t fuzzer_objects < <(objects "$out/fuzzer")
mapfile -t checked_objects < <(objects "$out/checked")
"$cxx" "${flags[@]}" -fsanitize=fuzzer "${fuzzer_objects[@]}" \
  "$out/fuzzer/fuzz_fuzz_expand.o" -o "$out/fuzz_expand" -lpthread
"$cxx" "${flags[@]}" "${checked_objects[@]}" "$out/checked/fuzz_core_check.o" \
  -o "$out/core_check" -lpthread
"$cxx" "${flags[@]}" "${checked_objects[@]}" \
  "$out/checked/fuzz_make_corpus.o" -o "$out/make_corpus"
