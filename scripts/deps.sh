#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
set -euo pipefail
packages=(
  g++ cmake ninja-build ccache pkg-config python3 bzip2 gzip
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libbz2-dev libicu-dev
  libcrypto++-dev libssl-dev libsqlite3-dev
  clang libclang-rt-dev llvm lld
  qt6-base-dev qt6-translations-l10n xvfb xauth xclip xdotool trayer poppler-utils python3-cryptography
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
