#!/usr/bin/env bash
# Runs the test command again and again from fresh clones of the current
# commit, the way a new machine would: on all cores, pinned to two cores,
# and beside a parallel build of another clone that keeps the machine busy.
# Prints one line per run (mode, pass/fail, seconds) and a summary; exits
# non-zero when any run failed.
#
#   scripts/soak.sh                     5 runs on all cores, 3 pinned, 3 busy
#   SOAK_RUNS="all:1 pinned:1" scripts/soak.sh
#   SOAK_COMMAND="scripts/setup.sh && scripts/build.sh && ctest --test-dir build -R Library" \
#     SOAK_RUNS="busy:1" scripts/soak.sh     (a quick check of the script itself)
#
# SOAK_RUNS      mode:count pairs; modes are all, pinned, busy
# SOAK_COMMAND   what each run executes in its clone (default scripts/test.sh)
# SOAK_DIR       where the clones and logs go (default a new folder in /tmp)
# SOAK_PINNED_CPUS   the cores of a pinned run (default 0,1)
# SOAK_PINNED_LIMIT  seconds a pinned run may take before it counts as failed
#                    (default 1500)
# SOAK_LOAD_JOBS     ninja's -j for the busy machine's build loop (default 8)
# SOAK_BUSY_CPUS     the cores a busy run and its build loop share (default
#                    all); with SOAK_PINNED_CPUS set apart, a pinned soak and
#                    a busy soak can run side by side without touching
#                    each other's cores:
#   SOAK_RUNS=pinned:3 scripts/soak.sh & SOAK_RUNS=busy:3 SOAK_BUSY_CPUS=2-7 scripts/soak.sh
# SOAK_ALL_CPUS      the cores of an all-cores run (default all); on a machine
#                    with twice the cores, the whole soak runs side by side:
#   SOAK_RUNS=pinned:3 scripts/soak.sh & SOAK_RUNS=busy:3 SOAK_BUSY_CPUS=2-7 scripts/soak.sh &
#   SOAK_RUNS=all:5 SOAK_ALL_CPUS=8-15 scripts/soak.sh
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${SOAK_RUNS:-all:5 pinned:3 busy:3}"
command="${SOAK_COMMAND:-scripts/test.sh}"
pinned_cpus="${SOAK_PINNED_CPUS:-0,1}"
pinned_limit="${SOAK_PINNED_LIMIT:-1500}"
load_jobs="${SOAK_LOAD_JOBS:-8}"
busy_cpus="${SOAK_BUSY_CPUS:-}"
busy_prefix=()
[ -n "$busy_cpus" ] && busy_prefix=(taskset -c "$busy_cpus")
all_cpus="${SOAK_ALL_CPUS:-}"
root="${SOAK_DIR:-$(mktemp -d /tmp/tavrin-soak.XXXXXX)}"
mkdir -p "$root"

commit="$(git -C "$here" rev-parse HEAD)"
if [ -n "$(git -C "$here" status --porcelain --untracked-files=no)" ]; then
  echo "soak: the working tree has changes that are not committed; the runs test $commit as committed" >&2
fi

# A fresh clone of the commit under test, nothing shared with this tree
# but the history (no build/, no node_modules).
fresh_clone() {
  local dir="$1"
  rm -rf "$dir"
  git clone --quiet --no-local --no-checkout "$here" "$dir" &&
    git -C "$dir" checkout --quiet --detach "$commit"
}

load_pid=""
start_load() {
  local dir="$root/load"
  if [ ! -d "$dir/build" ]; then
    fresh_clone "$dir" || return 1
    cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$root/load.log" 2>&1 || return 1
  fi
  # Its own process group, so stopping it stops the compilers too.
  setsid "${busy_prefix[@]}" bash -c "while :; do ninja -C '$dir/build' -j '$load_jobs' >/dev/null 2>&1; ninja -C '$dir/build' -t clean >/dev/null 2>&1; done" &
  load_pid=$!
}
stop_load() {
  if [ -n "$load_pid" ]; then
    kill -- "-$load_pid" 2>/dev/null
    wait "$load_pid" 2>/dev/null
    load_pid=""
  fi
}
trap stop_load EXIT
trap 'exit 130' INT TERM

results=()
failures=0
number=0
for pair in $runs; do
  mode="${pair%%:*}"
  count="${pair##*:}"
  case "$mode" in all | pinned | busy) ;; *)
    echo "soak: unknown mode '$mode' (all, pinned, busy)" >&2
    exit 2
    ;;
  esac
  for ((i = 1; i <= count; i++)); do
    number=$((number + 1))
    dir="$root/run-$number"
    log="$root/run-$number.log"
    if [ "$mode" = busy ] && [ -z "$load_pid" ]; then
      start_load || { echo "soak: could not set up the busy machine's build" >&2; exit 2; }
    fi
    if [ "$mode" != busy ]; then stop_load; fi
    prefix=()
    [ "$mode" = pinned ] && prefix=(taskset -c "$pinned_cpus")
    [ "$mode" = all ] && [ -n "$all_cpus" ] && prefix=(taskset -c "$all_cpus")
    [ "$mode" = busy ] && prefix=("${busy_prefix[@]}")
    begin=$(date +%s)
    if fresh_clone "$dir" && (cd "$dir" && "${prefix[@]}" bash -c "$command") >"$log" 2>&1; then
      status=pass
    else
      status=fail
    fi
    seconds=$(($(date +%s) - begin))
    if [ "$status" = pass ] && [ "$mode" = pinned ] && [ "$seconds" -gt "$pinned_limit" ]; then
      status="fail (over ${pinned_limit} s)"
    fi
    [ "$status" = pass ] || failures=$((failures + 1))
    line="run $number  mode=$mode  $status  ${seconds} s  log=$log"
    echo "$line"
    results+=("$line")
    # A passing run's clone is only disk space; a failing one stays to look at.
    [ "$status" = pass ] && rm -rf "$dir"
  done
done
stop_load

echo "soak: commit $commit, $number runs, $failures failed"
[ "$failures" -eq 0 ]
