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
phase build scripts/build.sh

jobs="$(nproc)"
fuzz_out="${FUZZ_BUILD_DIR:-build-fuzz}"

# The fuzz build (clang, sanitizers) compiles while CTest runs, at idle
# priority: it takes only the processor time the tests leave, so it neither
# slows them nor changes their timing. It has its own session, so a failed
# CTest ends the compilers with it.
idle=(setsid --wait)
command -v chrt >/dev/null && idle+=(chrt --idle 0)
mkdir -p "$fuzz_out"
fuzz_build_start=$SECONDS
"${idle[@]}" nice -n 19 env FUZZ_BUILD_ONLY=1 FUZZ_BUILD_JOBS="$jobs" scripts/fuzz.sh \
  >"$fuzz_out/build.log" 2>&1 &
fuzz_build=$!
trap 'kill -- "-$fuzz_build" 2>/dev/null || true' EXIT

# One job more than the cores: the tests that mostly wait take no "cpu"
# slot (tests/CMakeLists.txt), so the busy ones still get every core.
phase ctest ctest --test-dir build --output-on-failure -j "$((jobs + 1))" --timeout 600

fuzz_build_status=0
after_ctest=$SECONDS
wait "$fuzz_build" || fuzz_build_status=$?
trap - EXIT
printf 'test.sh: %-12s %4d s after ctest (%d s in all)\n' fuzz-build $((SECONDS - after_ctest)) \
  $((SECONDS - fuzz_build_start))
if [ "$fuzz_build_status" -ne 0 ]; then
  cat "$fuzz_out/build.log"
  exit "$fuzz_build_status"
fi

# A short run of every fuzz target (its own clang build in build-fuzz/);
# a crash or a failed check fails the tests. scripts/fuzz.sh runs longer.
fuzz_jobs=$((jobs < 4 ? jobs : 4))
phase fuzz env FUZZ_JOBS="$fuzz_jobs" scripts/fuzz.sh "${TAVRIN_FUZZ_SECONDS:-20}"

# Vitest leaves a core to its main process and runs a worker on each of
# the others, one worker on two cores; the main process's share (turning
# the sources into modules) is small next to the workers', so a worker per
# core.
if [ -f web/package.json ] && grep -q '"test"' web/package.json; then
  phase vitest env VITEST_MAX_WORKERS="$jobs" bash -c 'cd web && npm test --silent'
fi
printf 'test.sh: %-12s %4d s\n' total "$SECONDS"
