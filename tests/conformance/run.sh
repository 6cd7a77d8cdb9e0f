#!/usr/bin/env bash
# Runs the conformance script against the backend stand-in:
#   run.sh <tessarwind-backend-standin> <work folder>
# The node packages are installed with `npm ci` from the committed lock file
# into the work folder. Without node or npm the test is skipped (exit 77).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
standin="$1"
work="$2"

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "node or npm is not installed: conformance test skipped"
  exit 77
fi

mkdir -p "$work"
cp "$here/package.json" "$here/package-lock.json" "$here/conformance.mjs" "$work/"
# Reinstall only when the lock file changed since the last install.
if [ ! -d "$work/node_modules" ] || ! cmp -s "$here/package-lock.json" "$work/node_modules/.installed-lock"; then
  (cd "$work" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$work/node_modules/.installed-lock"
fi
exec node "$work/conformance.mjs" "$standin"
