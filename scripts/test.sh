#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine: ctest runs
# TAVRIN_TEST_JOBS tests at once (by default one more than the test bed has
# slots, so that a test that needs no Wine runs beside them), each Windows
# test in a slot of its own (scripts/prefix.sh, scripts/wine-env.sh).
# The test bed's prefixes are made while the build runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
t0=$(date +%s)
"$root/scripts/setup.sh"
t1=$(date +%s)
BUILD_DIR="${BUILD_DIR:-$root/build}"
# Built through ccache unless the caller chose a launcher: paths below the
# source tree are taken as relative, so that another clone finds the same
# objects. The first build of an empty cache costs a little more.
if [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}${CMAKE_C_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CMAKE_C_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
fi
cmake -S "$root" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
mkdir -p "$BUILD_DIR"
"$root/scripts/prefix.sh" "$BUILD_DIR" >"$BUILD_DIR/prefix.out" 2>"$BUILD_DIR/prefix.log" &
bed=$!
build=0
cmake --build "$BUILD_DIR" -j"$(nproc)" || build=$?
t2=$(date +%s)
bed_status=0
wait "$bed" || bed_status=$?
t3=$(date +%s)
if [ "$build" != 0 ] || [ "$bed_status" != 0 ]; then
  cat "$BUILD_DIR/prefix.log" >&2
  echo "Tavrin test suite: no result from ctest (the build ended with $build, the test bed with $bed_status)"
  exit 1
fi
export DISPLAY="$(cat "$BUILD_DIR/prefix.out")"
export BUILD_DIR
cd "$BUILD_DIR"
slots="$(grep -o '"id"' wine-slots.json | wc -l)"
jobs="${TAVRIN_TEST_JOBS:-$((slots + 1))}"
set +e
# A case that fails is run once more: side by side on two cores a few
# end-to-end cases have, now and then, run out of one of their waits. Each
# such failure is still printed above, and the summary line counts them.
ctest -j"$jobs" --output-on-failure --timeout 600 --repeat until-pass:2 "$@" | tee ctest.log
status=${PIPESTATUS[0]}
set -e
t4=$(date +%s)
# One line at the end says how it went, and where the time went: setup,
# build, the test bed beyond the build, the tests' wall time, and the time
# of the tests under each label added up (they overlap, so it is more).
result="$(grep -E 'tests passed|tests failed out of|No tests were found' ctest.log | tail -1)"
labels="$(awk '/^Label Time Summary:/ {on = 1; next} on && NF == 0 {on = 0} on && $2 == "=" {printf "%s%s %.0f s", sep, $1, $3; sep = ", "}' ctest.log)"
repeated="$(grep -cE 'Test +#[0-9]+: .*\*\*\*' ctest.log || true)"
echo "Tavrin test suite: ${result:-no result from ctest (status $status)}, $repeated failed runs repeated, $((t4 - t3)) s on $jobs jobs (${labels:-no labels}); setup $((t1 - t0)) s, build $((t2 - t1)) s, test bed $((t3 - t2)) s more, $((t4 - t0)) s in all"
exit "$status"
