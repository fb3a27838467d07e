#!/usr/bin/env bash
# Builds the benchmarks in Release and runs every one, then the web page's benchmark, and ends
# with one summary table: each figure beside its anchor, the ratio, the goal, met or missed, and
# the load average when its measurement began. A benchmark that fails (an anchor unavailable, a
# figure that could not be taken, a crash) does not stop the others; the script then exits
# non-zero. Not part of CI. Arguments are passed to every C++ benchmark.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1

# The anchors: nginx (TLS requests and streams), vipsthumbnail (previews), b3sum (hashing) and wrk
# (keep-alive request load). ffmpeg and curl come with the project's own dependencies.
anchor_packages=(nginx-light libvips-tools b3sum wrk)
missing=()
for p in "${anchor_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # Another nginx build (nginx, nginx-full) serves the anchor just as well.
    if [ "$p" = nginx-light ] && command -v nginx >/dev/null; then continue; fi
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "bench: missing anchor packages: ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" || exit 1
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRISVALE_TESTS=OFF -DBRISVALE_BENCH=ON "${launcher[@]}" ||
  exit 1
cmake --build build/bench -j "$(nproc)" || exit 1

logs=build/bench/logs
rm -rf "$logs"
mkdir -p "$logs"
failed=()

# Runs one benchmark with its output shown and kept; a failure is noted, and when the benchmark
# printed no row at all, the summary gets one that says it failed.
run_one() {
  local name=$1
  shift
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo "== $name"
  "$@" 2>&1 | tee "$logs/$name.log"
  local status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit $status)")
    if ! grep -q '^BENCH-ROW' "$logs/$name.log"; then
      printf 'BENCH-ROW\t%s\tfailed (exit %s)\t-\t-\t-\t-\t%s\n' "$name" "$status" "$load" >>"$logs/$name.log"
    fi
  fi
}

for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  run_one "$(basename "$b")" "$b" "$@"
done

# The web interface: the built page's size and its time to the first screen and to 48 tiles.
run_one page bash -c 'cd ui && npm ci --no-audit --no-fund --loglevel=error && npm run --silent build && npm run --silent bench'

echo
echo "== summary (figures are medians; the best run is in brackets)"
{
  printf 'benchmark\tours\tanchor\tratio\tgoal\tresult\tload\n'
  cat "$logs"/*.log | grep -a '^BENCH-ROW' | cut -f2-
} | column -t -s $'\t'
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "failed: ${failed[*]}"
  exit 1
fi
