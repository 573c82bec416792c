#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, clang with libFuzzer, ASan and UBSan) in
# build-fuzz/ and runs each for SECONDS (default 600), printing the
# executions each ran. A crash, a sanitizer report or a failed check fails
# the script; the input is kept in build-fuzz/crashes/.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Targets: media_item media_resource url charset mpv_ipc emby_detail danmaku
# (all when none is named). FUZZ_JOBS targets run at a time (default 1);
# FUZZ_BUILD_JOBS compile jobs (default: the number of cores); FUZZ_BUILD_DIR
# the build folder (default build-fuzz).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

all_targets=(media_item media_resource url charset mpv_ipc emby_detail danmaku)
seconds=600
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz: no target named $t" >&2; exit 2; }
done

cxx="${FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx is missing (scripts/setup.sh installs it)" >&2; exit 2; }

out="${FUZZ_BUILD_DIR:-build-fuzz}"
if [ ! -f "$out/build.ninja" ]; then
  cmake -S fuzz -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
bins=()
for t in "${targets[@]}"; do bins+=("fuzz_$t"); done
ninja -C "$out" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" --quiet "${bins[@]}" >/dev/null 2>&1 ||
  ninja -C "$out" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" "${bins[@]}"

mkdir -p "$out/logs" "$out/crashes"
run_target() {
  local t="$1" corpus="$out/corpus/$1"
  mkdir -p "$corpus"
  local seeds=("fuzz/corpus/$t")
  case "$t" in media_item | media_resource) seeds+=(tests/media/fixtures) ;; esac
  local dict=()
  [ -f "fuzz/dict/$t.dict" ] && dict=(-dict="fuzz/dict/$t.dict")
  # The first folder collects what the run finds; the seeds stay as they are.
  "$out/fuzz_$t" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 \
    -rss_limit_mb=2048 -artifact_prefix="$out/crashes/$t-" "${dict[@]}" >"$out/logs/$t.log" 2>&1
}

pids=()
names=()
jobs="${FUZZ_JOBS:-1}"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  echo "fuzz: $t for ${seconds} s"
  run_target "$t" &
  pids+=($!)
  names+=("$t")
done

failed=0
for i in "${!pids[@]}"; do
  t="${names[$i]}"
  status=0
  wait "${pids[$i]}" || status=$?
  log="$out/logs/$t.log"
  execs="$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')"
  cov="$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -o 'cov: [0-9]*' || true)"
  if [ "$status" -eq 0 ]; then
    printf 'fuzz: %-15s %12s executions in %s s, %s, no findings\n' "$t" "${execs:-?}" "$seconds" "${cov:-cov: ?}"
  else
    failed=1
    printf 'fuzz: %-15s FAILED after %s executions (exit %s); log %s\n' "$t" "${execs:-?}" "$status" "$log"
    grep -E 'ERROR|fuzz check|SUMMARY|runtime error|Test unit written' "$log" | head -20 || true
  fi
done
exit "$failed"
