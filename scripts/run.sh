#!/usr/bin/env bash
# Builds the optimised flavour and starts the vault. Its data folder is
# $QLV_VAULT_DIR when set, else $XDG_DATA_HOME/tavro-keldrin (by default
# ~/.local/share/tavro-keldrin); a new one gets the empty vault and the
# settings file the program ships with.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DQLV_SANITIZE=OFF -DQLV_BUILD_TESTS=OFF -DQLV_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target tavro-keldrin vault-files vault-dump

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: the vault is a desktop program and needs one (DISPLAY or WAYLAND_DISPLAY)." >&2
  echo "Built: build/release/app/tavro-keldrin" >&2
  exit 1
fi
exec build/release/app/tavro-keldrin "$@"
