#!/usr/bin/env bash
# Builds everything and runs every test: C++ (CTest) and, when the front
# end exists, its own tests. Prints how long each phase took.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

# phase NAME COMMAND...: runs COMMAND and prints its wall time, passed or not.
phase() {
  local name="$1" start=$SECONDS status=0
  shift
  "$@" || status=$?
  printf 'test.sh: %-12s %4d s%s\n' "$name" $((SECONDS - start)) "$([ "$status" -eq 0 ] || echo " (failed, exit $status)")"
  return "$status"
}

phase setup scripts/setup.sh

# The C++ sources in the house style (.clang-format): a difference fails
# the tests before anything is built, so it shows at once.
phase format bash -c 'git ls-files -z -- "src/*.cpp" "src/*.h" "tests/*.cpp" "tests/*.h" "bench/*.cpp" "bench/*.h" "fuzz/*.cpp" "fuzz/*.h" | xargs -0 clang-format-14 --dry-run --Werror'
phase build scripts/build.sh

jobs="$(nproc)"
# One job more than the cores: the tests that mostly wait take no "cpu"
# slot (tests/CMakeLists.txt), so the busy ones still get every core.
phase ctest ctest --test-dir build --output-on-failure -j "$((jobs + 1))" --timeout 600

# A short run of every fuzz target (its own clang build in build-fuzz/);
# a crash or a failed check fails the tests. scripts/fuzz.sh runs longer.
fuzz_jobs=$((jobs < 4 ? jobs : 4))
phase fuzz env FUZZ_JOBS="$fuzz_jobs" scripts/fuzz.sh "${TAVRIN_FUZZ_SECONDS:-20}"

# Any finding of the linter or of the formatter's check fails the tests.
if [ -f web/package.json ] && grep -q '"lint"' web/package.json; then
  phase lint bash -c 'cd web && npm run --silent lint && npm run --silent format:check'
fi

# Vitest leaves a core to its main process and runs a worker on each of
# the others, one worker on two cores; the main process's share (turning
# the sources into modules) is small next to the workers', so a worker per
# core.
if [ -f web/package.json ] && grep -q '"test"' web/package.json; then
  phase vitest env VITEST_MAX_WORKERS="$jobs" bash -c 'cd web && npm test --silent'
fi
printf 'test.sh: %-12s %4d s\n' total "$SECONDS"
