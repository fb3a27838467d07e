#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one. Not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The preview benchmark measures against vipsthumbnail.
if ! command -v vipsthumbnail >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends libvips-tools
  else
    echo "bench: vipsthumbnail missing; run as root to install libvips-tools" >&2
  fi
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISVALE_TESTS=OFF -DBRISVALE_BENCH=ON
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done

# The web interface: the built page's size and its time to the first screen and to 48 tiles.
(cd ui && npm ci --no-audit --no-fund --loglevel=error && npm run --silent build && npm run --silent bench)
