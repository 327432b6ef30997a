#!/usr/bin/env bash
# Builds and runs the whole test suite; exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$root"

./scripts/bootstrap
exec ./scripts/run-tests
