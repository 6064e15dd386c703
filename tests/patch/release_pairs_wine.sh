#!/usr/bin/env bash
# A sample of the generated release pairs under Wine, seeds whose pairs add,
# remove and rename files and folders (some rename a folder in case only)
# and edit files, which the patch carries as deltas:
# for each seed the pair is written by release_pair_child.exe, the patch
# made by the native vlm with a runner of the Windows build, release OLD
# installed in a copy, "InstallPath" set in the prefix's registry and the
# patch run by Wine. The install folder must then equal NEW byte for byte,
# folders and the case of their names included.
#   release_pairs_wine.sh CHILD.exe VLM RUNNER.exe KEY SEED...
set -u
child=$1 vlm=$2 runner=$3 key=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

for seed in "$@"; do
  pair="$work/$seed"
  mkdir -p "$pair"
  log="$pair/log.txt"
  if ! wine "$child" "$(winepath -w "$pair")" "$seed" >"$log" 2>&1; then
    echo "FAIL seed $seed: the pair could not be written"; cat "$log"; failures=$((failures + 1)); continue
  fi
  if ! "$vlm" patch "$pair/old" "$pair/new" --runner "$runner" --sign "$key" -o "$pair/patch.exe" \
       >>"$log" 2>&1; then
    echo "FAIL seed $seed: vlm patch failed"; cat "$log"; failures=$((failures + 1)); continue
  fi
  cp -a "$pair/old" "$pair/install"
  if ! wine reg add 'HKLM\Software\Orrery Works\Dunmark' /v InstallPath \
       /d "$(winepath -w "$pair/install")" /f </dev/null >>"$log" 2>&1; then
    echo "FAIL seed $seed: InstallPath could not be set"; cat "$log"; failures=$((failures + 1)); continue
  fi
  wine "$pair/patch.exe" </dev/null >>"$log" 2>&1
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "FAIL seed $seed: the patch exited with $code"; cat "$log"; failures=$((failures + 1)); continue
  fi
  if ! diff -r "$pair/install" "$pair/new" >>"$log" 2>&1; then
    echo "FAIL seed $seed: the install folder differs from NEW"; cat "$log"; failures=$((failures + 1))
    continue
  fi
  echo "ok   seed $seed"
done

[ "$failures" -eq 0 ]
