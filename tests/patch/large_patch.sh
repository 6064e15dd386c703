#!/usr/bin/env bash
# A patch of some 3 GiB: one file of 2 GiB and a bit (stored: its bytes
# reach past 2^31 in the archive), one of 900 MiB (zstd-packed sectors,
# stored as they are: random bytes do not shrink) and one of 128 MiB of
# text (zstd-packed sectors, the last file, so its sectors lie past 3 GiB).
# vlm patch makes a patch of a release whose file became the 2 GiB one;
# vlm create makes the archive, vlm sign signs it (growing it by an entry)
# and signs it again (in place), vlm bundle puts the runner before it, vlm
# check reads it all and vlm extract writes the 2 GiB file; the runner
# (under Wine or natively) carries it out into an empty install folder.
# Each file written must have the bytes generated (SHA-256 of each, taken
# as it was generated).
#
# Memory: each step's figure is the largest resident set of its process
# (getrusage of the waited child; under Wine, Wine's own libraries and
# heaps included), the runner's beside its figure for a patch of one small
# file. With PEAK_MB not 0 each must be at most PEAK_MB MiB; 0 shows them
# only (a sanitizer's bookkeeping of the memory a process took and gave
# back is no part of the program's).
#
# The data is an AES-CTR key stream of fixed keys (openssl), so every run
# writes the same bytes; everything is removed at the end, and the largest
# amount on the disk at once is some 9 GiB.
#   large_patch.sh wine|native VLM RUNNER KEY PEAK_MB
set -u
mode=$1 vlm=$2 runner=$3 key=$4 peak_mb=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/vellum-large.XXXXXX")
trap 'rm -rf "$work"' EXIT
log="$work/log.txt"
: >"$log"
export VELLUM_REGISTRY="$work/registry.sqlite"

fail() {
  echo "FAIL: $*"
  tail -n 40 "$log"
  exit 1
}
ok() { echo "ok   $*"; }

for tool in openssl sha256sum python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps installs it"
done

# COUNT bytes of the key stream of KEY (32 hex digits) into FILE; prints
# the bytes' SHA-256.
key_stream() {  # KEY COUNT FILE
  openssl enc -aes-128-ctr -nosalt -K "$1" -iv 00000000000000000000000000000000 -in /dev/zero \
    2>/dev/null | head -c "$2" | tee "$3" | sha256sum | cut -d' ' -f1
}

# Runs COMMAND as a child and sets code, seconds and peak (its largest
# resident set in KiB); fails the test when it is not measured.
measure() {  # COMMAND...
  local out="$work/measure.txt"
  python3 -c '
import resource, subprocess, sys, time
start = time.monotonic()
code = subprocess.call(sys.argv[1:], stdin=subprocess.DEVNULL)
print("seconds", round(time.monotonic() - start, 1))
print("code", code)
print("peak", resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
' "$@" >"$out" 2>>"$log"
  cat "$out" >>"$log"
  code=$(sed -n 's/^code //p' "$out")
  peak=$(sed -n 's/^peak //p' "$out")
  seconds=$(sed -n 's/^seconds //p' "$out")
  [ -n "$code" ] && [ -n "$peak" ] || fail "$* was not measured"
}

# The figures of the steps, shown and checked at the end.
steps=()
note() {  # STEP
  steps+=("$1 $peak $seconds")
  [ "$code" -eq 0 ] || fail "$1 exited with $code"
  ok "$1: $seconds s, peak resident $((peak / 1024)) MiB"
}

set_install() {  # FOLDER
  if [ "$mode" = wine ]; then
    wine reg add 'HKLM\Software\Orrery Works\Dunmark' /v InstallPath /d "$(winepath -w "$1")" \
      /f </dev/null >>"$log" 2>&1
  else
    "$vlm" reg set 'HKLM\Software\Orrery Works\Dunmark' InstallPath "$1" >>"$log" 2>&1
  fi
}

run_patch() {  # PATCH INSTALL
  mkdir -p "$2"
  set_install "$2" || fail "InstallPath could not be set"
  if [ "$mode" = wine ]; then
    measure wine "$1"
  else
    measure "$1"
  fi
}

list() {  # FILES LINE...
  local files=$1
  shift
  printf '%s\r\n' "$@" >"$files/Prepatch.lst"
}

# The small patch: one file of a few bytes, the runner's figure for nothing.
mkdir -p "$work/small/Data"
printf 'small\r\n' >"$work/small/Data/small.txt"
list "$work/small" 'makedir Data' 'extract Data\small.txt'
"$vlm" create "$work/small.vlm" "$work/small" --sign "$key" -q >>"$log" 2>&1 ||
  fail "vlm create of the small patch failed"
"$vlm" bundle "$runner" "$work/small.vlm" -o "$work/small.exe" >>"$log" 2>&1 ||
  fail "vlm bundle of the small patch failed"
run_patch "$work/small.exe" "$work/install-small"
note "runner, small patch"
small_peak=$peak

# The large patch.
files="$work/files"
mkdir -p "$files/Data"
big_size=$(((2 << 30) + 12345))
more_size=$((900 << 20))
big_sum=$(key_stream 000102030405060708090a0b0c0d0e0f "$big_size" "$files/Data/big.bin")
more_sum=$(key_stream f0e0d0c0b0a090807060504030201000 "$more_size" "$files/Data/more.bin")
seq 1 17000000 | head -c $((128 << 20)) >"$files/Data/text.txt"
text_sum=$(sha256sum "$files/Data/text.txt" | cut -d' ' -f1)

# vlm patch of a release whose one file changed into the 2 GiB one: a file
# this large is carried as a whole copy, packed a sector at a time, never
# read whole.
mkdir -p "$work/old/Data" "$work/new/Data"
printf 'old\r\n' >"$work/old/Data/big.bin"
ln "$files/Data/big.bin" "$work/new/Data/big.bin"
measure "$vlm" patch "$work/old" "$work/new" --sign "$key" --runner "$runner" -o "$work/diffed.exe"
note "vlm patch"
"$vlm" list "$work/diffed.exe" >"$work/diffed.txt" 2>>"$log" || fail "vlm list of the vlm patch failed"
grep -q "^ *$big_size .*big.bin" "$work/diffed.txt" || fail "vlm patch did not carry Data/big.bin whole"
rm -rf "$work/diffed.exe" "$work/old" "$work/new"

list "$files" 'makedir Data' 'extract Data\big.bin' 'extract Data\more.bin' 'extract Data\text.txt'

archive="$work/patch.vlm"
measure "$vlm" create "$archive" "$files" --sector-shift 7 --pack 'Data\big.bin=stored' \
  --pack '*=zstd:1' -q
note "vlm create"
rm -rf "$files"
measure "$vlm" sign "$archive" --key "$key"
note "vlm sign (entry added)"
grep -q 'signature entry added' "$log" || fail "vlm sign did not add the entry"
measure "$vlm" sign "$archive" --key "$key"
note "vlm sign (in place)"
grep -q 'signature rewritten in place' "$log" || fail "vlm sign did not sign in place"
measure "$vlm" bundle "$runner" "$archive" -o "$work/large.exe"
note "vlm bundle"
rm -f "$archive"
ok "large patch: $(stat -c %s "$work/large.exe") bytes"
pub=${key%.key}.pub
measure "$vlm" check "$work/large.exe" --pub "$pub"
note "vlm check"
measure "$vlm" extract "$work/large.exe" 'Data\big.bin' -o "$work/extracted" --pub "$pub" -q
note "vlm extract"
[ "$(sha256sum "$work/extracted/Data/big.bin" | cut -d' ' -f1)" = "$big_sum" ] ||
  fail "vlm extract did not write Data/big.bin as generated"
rm -rf "$work/extracted"

run_patch "$work/large.exe" "$work/install"
note "runner, large patch"
rm -f "$work/large.exe"
for entry in "big.bin $big_sum $big_size" "more.bin $more_sum $more_size" "text.txt $text_sum"; do
  read -r name sum size <<<"$entry"
  got=$(sha256sum "$work/install/Data/$name" | cut -d' ' -f1)
  [ "$got" = "$sum" ] || fail "Data/$name is not the file the patch carries"
  [ -z "$size" ] || [ "$(stat -c %s "$work/install/Data/$name")" -eq "$size" ] ||
    fail "Data/$name has another size"
done
ok "every file as generated"

echo "ratio: runner's peak resident memory: large patch / small patch =" \
  "$(awk -v a="$peak" -v b="$small_peak" 'BEGIN { printf "%.2f", a / b }')" \
  "($((peak / 1024)) MiB / $((small_peak / 1024)) MiB, $mode)"
[ "$peak_mb" -eq 0 ] && exit 0
for step in "${steps[@]}"; do
  read -r -a fields <<<"$step"
  count=${#fields[@]}
  kib=${fields[count - 2]}
  [ "$kib" -le $((peak_mb * 1024)) ] ||
    fail "${fields[*]:0:count-2}: peak resident memory $((kib / 1024)) MiB, above $peak_mb MiB"
done
ok "every step's peak memory within $peak_mb MiB"
