#!/bin/sh
# Installs the real-world crate sources that `vq_check corpus` reads, from
# Debian's archive, into /usr/share/cargo/registry/<crate>-<version>/.
# Quiet and quick when they are already there. Needs root.
set -eu

list="$(dirname "$0")/corpus-crates.txt"
packages=$(grep -v '^#' "$list" | awk 'NF { print $1 }')

missing=""
for package in $packages; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
    grep -q 'install ok installed'; then
    missing="$missing $package"
  fi
done
[ -z "$missing" ] && exit 0

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# shellcheck disable=SC2086 # one word per package
apt-get install -y -qq --no-install-recommends $missing >/dev/null
