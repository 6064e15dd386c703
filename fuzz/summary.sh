#!/usr/bin/env bash
# Prints a line for each fuzz run of a fuzz build: executions, executions per
# second, coverage (libFuzzer's edges "cov" and features "ft"), corpus size and
# its largest input. Reads the logs that fuzz/run_fuzzer.sh keeps and the
# build corpus folders:  fuzz/summary.sh [BUILD-FOLDER]  (default build/fuzz).
# A run without final statistics (stopped, or a finding) shows "-".
set -uo pipefail
build=${1:-build/fuzz}
logs=$build/logs
if ! compgen -G "$logs/*.log" >/dev/null; then
  echo "no fuzz logs in $logs"
  exit 0
fi
printf '%-24s %10s %8s %7s %8s %8s %12s\n' run executions exec/s cov ft corpus largest
for log in "$logs"/*.log; do
  run=$(basename "$log" .log)
  target=${run%_long}
  stat() { sed -n "s/^stat::$1: *\([0-9]*\).*/\1/p" "$log" | tail -1; }
  executions=$(stat number_of_executed_units)
  rate=$(stat average_exec_per_sec)
  last=$(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
  cov=$(sed -n 's/cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.*ft: \([0-9]*\)/\1/p' <<<"$last")
  count=-
  largest=-
  if [ -d "$build/corpus/$target" ]; then
    count=$(find "$build/corpus/$target" -type f | wc -l)
    largest=$(find "$build/corpus/$target" -type f -printf '%s\n' | sort -n | tail -1)
  fi
  printf '%-24s %10s %8s %7s %8s %8s %12s\n' "$run" "${executions:--}" "${rate:--}" \
    "${cov:--}" "${ft:--}" "$count" "${largest:--}"
done
