#!/usr/bin/env bash
# Builds everything and runs every test: C++ (CTest) and, when the front
# end exists, its own tests.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

scripts/setup.sh
scripts/build.sh

jobs="$(nproc)"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

# A short run of every fuzz target (its own clang build in build-fuzz/);
# a crash or a failed check fails the tests. scripts/fuzz.sh runs longer.
fuzz_jobs=$((jobs < 4 ? jobs : 4))
FUZZ_JOBS="$fuzz_jobs" scripts/fuzz.sh "${TAVRIN_FUZZ_SECONDS:-20}"

if [ -f web/package.json ] && grep -q '"test"' web/package.json; then
  (cd web && npm test --silent)
fi
