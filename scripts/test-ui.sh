#!/usr/bin/env bash
# Web interface checks: installs the locked node packages, type-checks, runs the component tests,
# builds ui/dist and runs both browser suites in Debian's chromium: the stand-in one against the
# built page with a scripted back end, then the one that drives the real program (the test host).
# Screenshots of every screen state the browser tests reach go to ui/test-output/.
set -euo pipefail
cd "$(dirname "$0")/../ui"

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "test-ui: node $(node --version) is too old; the web interface needs node 20.19 or newer" >&2
  exit 1
fi

npm ci --no-audit --no-fund --loglevel=error
npm run --silent typecheck
npx vitest run
npm run --silent build
npx vitest run --config vitest.browser.config.ts

# The real program's browser suite: the built test host (the program's back end and embedded page
# on loopback) over scratch folders of real media. scripts/test.sh has built it in build/default;
# run alone, this script builds just that target there.
test_host=${BRISVALE_TEST_HOST:-$PWD/../build/default/tests/test_host/brisvale_test_host}
if [ ! -x "$test_host" ]; then
  cmake -S .. -B ../build/default -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DBRISVALE_WERROR=ON
  cmake --build ../build/default --target brisvale_test_host
fi
BRISVALE_TEST_HOST=$test_host npx vitest run --config vitest.real.config.ts
