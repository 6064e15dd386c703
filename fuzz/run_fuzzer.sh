#!/usr/bin/env bash
# Runs one fuzzer as a CTest test: run_fuzzer.sh LOG FUZZER ARGUMENTS...
# The fuzzer's output goes to the test's output and to LOG (replaced), for
# fuzz/summary.sh; the status is the fuzzer's.
set -o pipefail
log=$1
shift
mkdir -p "$(dirname "$log")"
"$@" 2>&1 | tee "$log"
