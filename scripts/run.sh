#!/usr/bin/env bash
# Installs what is missing, builds Brisvale (with its web interface) and opens its window.
# Needs a graphical session (a display); the data lives in ~/.local/share/app.brisvale.desktop.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISVALE_TESTS=OFF >/dev/null
cmake --build build/release --target brisvale -j "$(nproc)"
exec build/release/src/app/shell/window/brisvale "$@"
