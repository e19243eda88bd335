#!/usr/bin/env bash
# Installs playwright-core, as the committed package-lock.json pins it, into
# the browser test's directory of the build tree (once; again when the lock
# file changed). Only the npm registry is needed; no browser is downloaded:
# the test drives Debian's chromium.
set -euo pipefail
dir=$1
cd "$dir"
if [ -f node_modules/.package-lock.json ] && [ node_modules/.package-lock.json -nt package-lock.json ] &&
   [ -d node_modules/playwright-core ]; then
  exit 0
fi
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
