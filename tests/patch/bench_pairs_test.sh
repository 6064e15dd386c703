#!/usr/bin/env bash
# The release-pair benchmark (bench/pairs/run_pairs.sh) without the network:
# two small pairs made here go through vlm patch, the runner and every peer,
# and each result must equal NEW; then a registry that cannot be reached
# must make it skip (exit 77), not fail.
#   bench_pairs_test.sh RUN_PAIRS VLM RUNNER KEY
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 RUN_PAIRS VLM RUNNER KEY" >&2; exit 2; }
run_pairs=$1
programs=(--vlm "$2" --runner "$3" --key "$4")
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pairs-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
problems=0
problem() {
  echo "FAILED: $*"
  problems=$((problems + 1))
}

# text: a changed file in a folder, one added beside it, one deleted, one
# the same. binary: a changed file of every byte value, a name with a blank.
pairs=$tmp/pairs
mkdir -p "$pairs/text/old/docs" "$pairs/text/new/docs" "$pairs/binary/old" "$pairs/binary/new"
seq 1 3000 >"$pairs/text/old/docs/list.txt"
{ seq 1 1000; echo inserted; seq 1001 3000; } >"$pairs/text/new/docs/list.txt"
echo added >"$pairs/text/new/docs/added.txt"
echo gone >"$pairs/text/old/gone.txt"
echo same >"$pairs/text/old/same.txt"
cp "$pairs/text/old/same.txt" "$pairs/text/new/same.txt"
for i in $(seq 0 255); do printf '%b' "\\x$(printf %02x "$i")"; done >"$tmp/bytes"
cat "$tmp/bytes" "$tmp/bytes" "$tmp/bytes" >"$pairs/binary/old/tool.exe"
cat "$tmp/bytes" "$tmp/bytes" >"$pairs/binary/new/tool.exe"
printf 'release 1.0\r\n' >"$pairs/binary/old/read me.txt"
printf 'release 1.1\r\n' >"$pairs/binary/new/read me.txt"

status=0
"$run_pairs" "${programs[@]}" --local "$pairs" --rounds 1 >"$tmp/out" 2>&1 || status=$?
cat "$tmp/out"
[ "$status" -eq 0 ] || problem "run_pairs.sh --local: exit status $status"
# Per pair: its table, a row of numbers for vlm patch and each peer in the
# summary, and its seven ratio lines with numbers.
for label in text binary; do
  grep -q "^== $label: " "$tmp/out" || problem "$label: no table"
  for tool in 'vlm patch (archive)' 'xdelta3 -9' bsdiff 'zstd -19 --long --patch-from' 'tar | xz -9'; do
    row=$(printf '%-14s %-30s ' "$label" "$tool")
    awk -v row="$row" 'index($0, row) == 1 && substr($0, length(row) + 1) ~ /^ *[0-9]+ +[0-9.]+ +[0-9.]+$/ { found = 1 }
      END { exit !found }' "$tmp/out" || problem "$label: no summary row for $tool"
  done
  ratios=$(grep -cE "^ratio: $label (bytes|make time|apply time): .* = [0-9]+\.[0-9]+( \(goal >= 1\.0\))?$" "$tmp/out" || true)
  [ "$ratios" -eq 7 ] || problem "$label: $ratios ratio lines with a number, not 7"
done
grep -q '^ratio: text bytes: smallest peer / vlm patch = [0-9.]* (goal >= 1.0)$' "$tmp/out" ||
  problem "no goal on the smallest peer's ratio"
grep -q '^1 changed and 1 new files (.*), 1 deleted, 3 files in NEW' "$tmp/out" ||
  problem "text: the changed, new and deleted files are not counted"
grep -q '^2 changed and 0 new files (.*), 0 deleted, 2 files in NEW' "$tmp/out" ||
  problem "binary: the changed, new and deleted files are not counted"

# No registry: skipped, with the reason.
status=0
npm_config_registry=http://127.0.0.1:9/ npm_config_fetch_retries=0 \
  "$run_pairs" "${programs[@]}" --rounds 1 >"$tmp/out" 2>&1 || status=$?
cat "$tmp/out"
[ "$status" -eq 77 ] || problem "no registry: exit status $status, not 77"
grep -q 'skipped$' "$tmp/out" || problem "no registry: no reason given"

[ "$problems" -eq 0 ]
