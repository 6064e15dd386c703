#!/usr/bin/env bash
# A patch of some 3 GiB: one file of 2 GiB and a bit (stored: its bytes
# reach past 2^31 in the archive), one of 900 MiB (zstd-packed sectors,
# stored as they are: random bytes do not shrink) and one of 128 MiB of
# text (zstd-packed sectors, the last file, so its sectors lie past 3 GiB).
# The patch is made by vlm create --sign and vlm bundle, and carried out by
# the runner (under Wine or natively) into an empty install folder. Each
# file written must have the bytes generated (SHA-256 of each, taken as it
# was generated), and the runner's peak resident memory must stay within
# the bound given: the figure is the largest resident set of the runner's
# process (getrusage of the waited child; under Wine, Wine's own libraries
# and heaps included). The same runner carrying a patch of one small file
# gives the figure beside it. The data is an AES-CTR key stream of fixed
# keys (openssl), so every run writes the same bytes; everything is removed
# at the end, and the largest amount on the disk at once is some 9 GiB.
#   large_patch.sh wine|native VLM RUNNER KEY PEAK_MB
# PEAK_MB 0 checks the files and shows the figures without a bound: a
# sanitizer's bookkeeping of the memory the runner took and gave back is
# no part of the runner's.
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

# The runner run with its patch as a child whose largest resident set is
# printed (in KiB) on the last line of standard output, after its exit code.
measured() {  # COMMAND...
  python3 -c '
import resource, subprocess, sys, time
start = time.monotonic()
code = subprocess.call(sys.argv[1:], stdin=subprocess.DEVNULL)
print("seconds", round(time.monotonic() - start, 1))
print("code", code)
print("peak", resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
' "$@"
}

set_install() {  # FOLDER
  if [ "$mode" = wine ]; then
    wine reg add 'HKLM\Software\Orrery Works\Dunmark' /v InstallPath /d "$(winepath -w "$1")" \
      /f </dev/null >>"$log" 2>&1
  else
    "$vlm" reg set 'HKLM\Software\Orrery Works\Dunmark' InstallPath "$1" >>"$log" 2>&1
  fi
}

# Runs the patch PATCH into the empty folder INSTALL; sets code, peak (KiB)
# and seconds.
run_patch() {  # PATCH INSTALL
  mkdir -p "$2"
  set_install "$2" || fail "InstallPath could not be set"
  local out="$work/measure.txt"
  if [ "$mode" = wine ]; then
    measured wine "$1" >"$out" 2>>"$log"
  else
    measured "$1" >"$out" 2>>"$log"
  fi
  cat "$out" >>"$log"
  code=$(sed -n 's/^code //p' "$out")
  peak=$(sed -n 's/^peak //p' "$out")
  seconds=$(sed -n 's/^seconds //p' "$out")
  [ -n "$code" ] && [ -n "$peak" ] || fail "the run of $1 was not measured"
}

bundle() {  # FILES OUT.exe PACK...
  local files=$1 out=$2
  shift 2
  "$vlm" create "$work/patch.vlm" "$files" --sign "$key" --sector-shift 7 "$@" -q >>"$log" 2>&1 ||
    fail "vlm create failed"
  "$vlm" bundle "$runner" "$work/patch.vlm" -o "$out" >>"$log" 2>&1 || fail "vlm bundle failed"
  rm -f "$work/patch.vlm"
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
bundle "$work/small" "$work/small.exe"
run_patch "$work/small.exe" "$work/install-small"
[ "$code" -eq 0 ] || fail "the small patch exited with $code"
small_peak=$peak
ok "small patch: peak resident $((small_peak / 1024)) MiB (${small_peak} KiB)"

# The large patch.
files="$work/files"
mkdir -p "$files/Data"
big_size=$(((2 << 30) + 12345))
more_size=$((900 << 20))
big_sum=$(key_stream 000102030405060708090a0b0c0d0e0f "$big_size" "$files/Data/big.bin")
more_sum=$(key_stream f0e0d0c0b0a090807060504030201000 "$more_size" "$files/Data/more.bin")
seq 1 17000000 | head -c $((128 << 20)) >"$files/Data/text.txt"
text_sum=$(sha256sum "$files/Data/text.txt" | cut -d' ' -f1)
list "$files" 'makedir Data' 'extract Data\big.bin' 'extract Data\more.bin' 'extract Data\text.txt'
start=$(date +%s)
bundle "$files" "$work/large.exe" --pack 'Data\big.bin=stored' --pack '*=zstd:1'
rm -rf "$files"
patch_bytes=$(stat -c %s "$work/large.exe")
ok "large patch made in $(($(date +%s) - start)) s: $patch_bytes bytes"

run_patch "$work/large.exe" "$work/install"
[ "$code" -eq 0 ] || fail "the large patch exited with $code"
rm -f "$work/large.exe"
for entry in "big.bin $big_sum $big_size" "more.bin $more_sum $more_size" "text.txt $text_sum"; do
  read -r name sum size <<<"$entry"
  got=$(sha256sum "$work/install/Data/$name" | cut -d' ' -f1)
  [ "$got" = "$sum" ] || fail "Data/$name is not the file the patch carries"
  [ -z "$size" ] || [ "$(stat -c %s "$work/install/Data/$name")" -eq "$size" ] ||
    fail "Data/$name has another size"
done
ok "large patch applied in $seconds s: every file as generated"
echo "peak resident of the runner: $((peak / 1024)) MiB (${peak} KiB) for the large patch," \
  "$((small_peak / 1024)) MiB for the small one ($mode)"

echo "ratio: runner's peak resident memory: large patch / small patch =" \
  "$(awk -v a="$peak" -v b="$small_peak" 'BEGIN { printf "%.2f", a / b }')" \
  "($((peak / 1024)) MiB / $((small_peak / 1024)) MiB, goal <= $peak_mb MiB)"
[ "$peak_mb" -eq 0 ] && exit 0
[ "$peak" -le $((peak_mb * 1024)) ] ||
  fail "the runner's peak resident memory $((peak / 1024)) MiB is above $peak_mb MiB"
ok "peak memory within $peak_mb MiB"
