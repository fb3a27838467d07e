#!/usr/bin/env bash
# Web interface checks: installs the locked node packages, type-checks, runs the component tests,
# builds ui/dist and runs the browser tests in Debian's chromium against the built page.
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
