#!/usr/bin/env bash
# Runs a libFuzzer program until it has had SECONDS of processor time, in
# rounds of -max_total_time (the seconds still missing), so that the tests
# running beside it in a parallel suite take nothing from the fuzzer's work.
# Each round goes on from the corpus the last one grew.
# Usage: fuzz_minute.sh SECONDS FUZZER [ARGS...]
set -uo pipefail
seconds="$1"; shift
tally="$(mktemp)"
trap 'rm -f "$tally"' EXIT
# used: the processor time of the rounds so far (children's user and system
# time) in whole seconds. `times` must run in this shell, not in a subshell.
count() {
  times > "$tally"
  used="$(tail -1 "$tally" | awk '{ split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }')"
}
for round in $(seq 20); do
  count
  [ "$used" -ge "$seconds" ] && break
  left=$((seconds - used))
  [ "$left" -ge 5 ] || left=5
  [ "$round" = 1 ] || echo "fuzz_minute: ${used} s of processor time so far, another round of ${left} s"
  "$@" -max_total_time="$left" || exit $?
done
count
echo "fuzz_minute: ${used} s of processor time in all"
