#!/usr/bin/env bash
# vlm patch on pairs of adjacent releases of real packages, fetched from the
# npm registry at run time (npm pack, into a temporary folder that goes when
# the run ends), beside the tools a patch author would reach for instead,
# each given the same changed and new files:
#   xdelta3 -9                     a delta of each changed file (-s OLD), each
#                                  new file encoded without a source
#   bsdiff                         a delta of each changed file, each new file
#                                  against one zero byte
#   zstd -19 --long --patch-from   each changed file against its old self,
#                                  each new file as zstd -19
#   tar | xz -9                    one archive of the changed and new files
# For each pair it prints the bytes of each (for vlm patch the archive, its
# output less the runner, and the runner apart), the time to make them and
# the time to apply them to a copy of OLD (the runner carrying out the patch,
# or the tool's decoder for each file, then sync), checks that every copy
# then equals NEW (diff -r), and gives "ratio:" lines as scripts/bench
# gathers them: each peer's bytes over vlm patch's archive (higher is
# better; the goal is 1.0 against the smallest peer), and the smallest
# peer's make and apply times over vlm patch's.
#
#   bench/pairs/run_pairs.sh [--vlm VLM --runner RUNNER --key KEY]
#                            [--local DIR] [--rounds N]
#
# VLM, RUNNER and KEY default to those of build/native-release (its program
# bench_pairs, which scripts/bench runs, is this script with them): RUNNER is
# a runner carrying the public half of KEY. --local DIR takes the pairs
# DIR/LABEL/old and DIR/LABEL/new instead of fetching (no network). Times are
# the medians of --rounds rounds (VELLUM_BENCH_PAIRS_ROUNDS, 3 by default).
# Arguments of the benchmark library (--benchmark_...) are ignored.
# Exit status: 0 done, 1 a step failed, 77 skipped (no npm, or the registry
# cannot be reached).
set -euo pipefail

# The packing vlm patch is given: none, so that it chooses per file (a
# changed file as a delta or a whole copy, a small file as a piece of the
# shared entry, a copy packed with zstd or implode, whichever is smaller).
# A rule here comes before the choice of a copy's packing; --pack '*=zstd'
# measures the same bytes on these pairs.
PACK=()

# The pairs, each "LABEL PACKAGE OLD-VERSION NEW-VERSION": adjacent releases
# whose folders are the same in both.
PAIRS=(
  "typescript typescript 5.5.4 5.6.2"            # a large JavaScript package
  "esbuild-win32 @esbuild/win32-ia32 0.24.1 0.24.2"  # a Windows program, esbuild.exe
  "mdi-svg @mdi/svg 7.3.67 7.4.47"               # 7,000 small icons
)

SKIPPED=77
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/native-release"
vlm="$build/bin/vlm"
runner="$build/bin/vpatch_bench"
key="$build/keys/bench2048.key"
local_pairs=""
rounds=${VELLUM_BENCH_PAIRS_ROUNDS:-3}

fail() {
  echo "run_pairs: $*" >&2
  exit 1
}
skip() {
  echo "run_pairs: $*: skipped"
  exit "$SKIPPED"
}

while [ $# -gt 0 ]; do
  case $1 in
    --vlm | --runner | --key | --local | --rounds)
      [ $# -ge 2 ] || fail "$1 needs a value"
      case $1 in
        --vlm) vlm=$2 ;;
        --runner) runner=$2 ;;
        --key) key=$2 ;;
        --local) local_pairs=$2 ;;
        --rounds) rounds=$2 ;;
      esac
      shift 2
      ;;
    --benchmark_*) shift ;;
    *) fail "unknown argument $1 (see the top of $0)" ;;
  esac
done
[[ $rounds =~ ^[1-9][0-9]*$ ]] || fail "--rounds: give a whole number of at least 1, not $rounds"
for file in "$vlm" "$runner"; do
  [ -x "$file" ] || fail "$file is not there (build native-release, or give --vlm and --runner)"
done
[ -f "$key" ] || fail "$key is not there (build native-release, or give --key)"
for tool in xdelta3 bsdiff bspatch zstd xz tar diff md5sum; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done
vlm=$(cd "$(dirname "$vlm")" && pwd)/$(basename "$vlm")
runner=$(cd "$(dirname "$runner")" && pwd)/$(basename "$runner")
key=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")

# A short folder: the install folders in it must fit the 64 characters that
# vlm diff leaves for one.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vlm-pairs.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# The runner's settings (InstallPath, what it records): a database of its own.
export VELLUM_REGISTRY="$tmp/registry.sqlite"
log="$tmp/log"
# The old file of a new one for bsdiff, which cannot map an empty file.
empty="$tmp/empty"
printf '\0' >"$empty"

# Runs a command with its output in the log; on a failure shows the log.
run() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 20 "$log" >&2
    fail "failed: $*"
  fi
}

# The tarball's one top folder, unpacked as $2 (writable, as a release copied
# into an install folder is).
unpack() {
  local into=$2.unpack top
  mkdir -p "$into"
  tar -xzf "$1" -C "$into"
  top=$(find "$into" -mindepth 1 -maxdepth 1)
  if [ "$(printf '%s\n' "$top" | wc -l)" -ne 1 ] || [ ! -d "$top" ]; then fail "$1: not one top folder"; fi
  mv "$top" "$2"
  rmdir "$into"
  chmod -R u+w "$2"
}

# ---- The pairs: fetched, or given -----------------------------------------------
labels=()
declare -A TITLE
if [ -n "$local_pairs" ]; then
  for folder in "$local_pairs"/*/; do
    label=$(basename "$folder")
    if [ ! -d "$folder/old" ] || [ ! -d "$folder/new" ]; then fail "$folder: give old/ and new/"; fi
    mkdir -p "$tmp/$label"
    cp -a "$folder/old" "$tmp/$label/old"
    cp -a "$folder/new" "$tmp/$label/new"
    labels+=("$label")
    TITLE[$label]="$label (local)"
  done
  [ ${#labels[@]} -gt 0 ] || fail "$local_pairs: no pairs"
else
  command -v npm >/dev/null || skip "npm is not installed, so no release can be fetched"
  if ! timeout 60 npm ping >>"$log" 2>&1; then
    skip "the npm registry cannot be reached (no network?)"
  fi
  for pair in "${PAIRS[@]}"; do
    read -r label package old_version new_version <<<"$pair"
    mkdir -p "$tmp/$label/fetched"
    for side in old new; do
      if [ "$side" = old ]; then version=$old_version; else version=$new_version; fi
      echo "fetching $package@$version"
      tarball=$(cd "$tmp/$label/fetched" && timeout 300 npm pack "$package@$version" --silent 2>>"$log" | tail -n 1) ||
        { tail -n 20 "$log" >&2; fail "npm pack $package@$version failed"; }
      unpack "$tmp/$label/fetched/$tarball" "$tmp/$label/$side"
    done
    rm -rf "$tmp/$label/fetched"
    labels+=("$label")
    TITLE[$label]="$package $old_version -> $new_version"
  done
fi

# ---- Measuring ------------------------------------------------------------------
# Seconds, with microseconds, since an arbitrary start.
now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
bytes_in() { find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# The lists of a pair, names relative to its releases, one a line, in byte
# order: changed (in both, other bytes), added (only in NEW), deleted (only
# in OLD), and changed plus added.
make_lists() {
  local dir=$1 side
  for side in old new; do
    (cd "$dir/$side" && find . -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0r md5sum) >"$dir/$side.sums"
  done
  LC_ALL=C awk -v dir="$dir" '
    { sum = substr($0, 1, 32); name = substr($0, 35) }
    FILENAME ~ /old\.sums$/ { old[name] = sum; next }
    { seen[name] = 1
      if (!(name in old)) print name > (dir "/added")
      else if (old[name] != sum) print name > (dir "/changed") }
    END { for (name in old) if (!(name in seen)) print name > (dir "/deleted") }
  ' "$dir/old.sums" "$dir/new.sums"
  for list in changed added deleted; do
    touch "$dir/$list"
    LC_ALL=C sort -o "$dir/$list" "$dir/$list"
  done
  LC_ALL=C sort "$dir/changed" "$dir/added" >"$dir/written"
}

# The peers: each makes its patch of a pair's lists from old/ and new/ into
# the folder $2, and applies it (the patch in $2) to the install folder $3.
# A file is decoded beside its target and moved into place, as the runner
# replaces a file.
xdelta3_make() {
  local name
  while IFS= read -r name; do
    mkdir -p "$2/$(dirname "$name")"
    xdelta3 -9 -e -f -s "$1/old/$name" "$1/new/$name" "$2/$name"
  done <"$1/changed"
  while IFS= read -r name; do
    mkdir -p "$2/$(dirname "$name")"
    xdelta3 -9 -e -f "$1/new/$name" "$2/$name"
  done <"$1/added"
}
xdelta3_apply() {
  local name
  while IFS= read -r name; do
    xdelta3 -d -f -s "$3/$name" "$2/$name" "$3/$name.new" && mv "$3/$name.new" "$3/$name"
  done <"$1/changed"
  while IFS= read -r name; do
    xdelta3 -d -f "$2/$name" "$3/$name.new" && mv "$3/$name.new" "$3/$name"
  done <"$1/added"
}
bsdiff_make() {
  local name
  while IFS= read -r name; do
    mkdir -p "$2/$(dirname "$name")"
    bsdiff "$1/old/$name" "$1/new/$name" "$2/$name"
  done <"$1/changed"
  while IFS= read -r name; do
    mkdir -p "$2/$(dirname "$name")"
    bsdiff "$empty" "$1/new/$name" "$2/$name"
  done <"$1/added"
}
bsdiff_apply() {
  local name
  while IFS= read -r name; do
    bspatch "$3/$name" "$3/$name.new" "$2/$name" && mv "$3/$name.new" "$3/$name"
  done <"$1/changed"
  while IFS= read -r name; do
    bspatch "$empty" "$3/$name.new" "$2/$name" && mv "$3/$name.new" "$3/$name"
  done <"$1/added"
}
zstd_make() {
  local name
  while IFS= read -r name; do
    mkdir -p "$2/$(dirname "$name")"
    zstd -q -f -19 --long --patch-from="$1/old/$name" "$1/new/$name" -o "$2/$name"
  done <"$1/changed"
  while IFS= read -r name; do
    mkdir -p "$2/$(dirname "$name")"
    zstd -q -f -19 "$1/new/$name" -o "$2/$name"
  done <"$1/added"
}
zstd_apply() {
  local name
  while IFS= read -r name; do
    zstd -q -d -f --long --patch-from="$3/$name" "$2/$name" -o "$3/$name.new" && mv "$3/$name.new" "$3/$name"
  done <"$1/changed"
  while IFS= read -r name; do
    zstd -q -d -f "$2/$name" -o "$3/$name.new" && mv "$3/$name.new" "$3/$name"
  done <"$1/added"
}
txz_make() {
  tar -cf - -C "$1/new" --verbatim-files-from -T "$1/written" | xz -9 >"$2/written.tar.xz"
}
txz_apply() {
  xz -dc "$2/written.tar.xz" | tar -xf - -C "$3"
}
# The peers in the order of the table: their function names and labels.
PEERS=(xdelta3 bsdiff zstd txz)
declare -A PEER_LABEL=([xdelta3]="xdelta3 -9" [bsdiff]="bsdiff" [zstd]="zstd -19 --long --patch-from"
  [txz]="tar | xz -9")

# vlm patch of a pair into $2/patch (the settings are those of a private
# database, so the runner is pointed at the install folder apart).
ours_make() {
  rm -f "$2/patch"
  "$vlm" patch "$1/old" "$1/new" --runner "$runner" --sign "$key" "${PACK[@]}" -o "$2/patch"
}
ours_apply() {
  (cd "$1" && "$2/patch")
}

# A copy of OLD as the install folder $2, the product's InstallPath, on the
# disk before the clock runs.
install_old() {
  rm -rf "$2"
  cp -a "$1/old" "$2"
  run "$vlm" reg set 'HKLM\Software\Orrery Works\Dunmark' InstallPath "$2"
  sync
}

# One round of a tool on a pair: the seconds to make its patch, and to apply
# it and sync, appended to the lists of times; checks the result.
declare -A MAKE_TIMES APPLY_TIMES BYTES
round() {
  local tool=$1 dir=$2 out=$2/$1.out install=$2/install start end name
  rm -rf "$out"
  mkdir -p "$out"
  start=$(now)
  run "${tool}_make" "$dir" "$out"
  end=$(now)
  MAKE_TIMES[$tool]+=" $(elapsed "$start" "$end")"
  install_old "$dir" "$install"
  start=$(now)
  run "${tool}_apply" "$dir" "$out" "$install"
  if [ "$tool" != ours ]; then
    while IFS= read -r name; do rm -f "$install/$name"; done <"$dir/deleted"
  fi
  sync
  end=$(now)
  APPLY_TIMES[$tool]+=" $(elapsed "$start" "$end")"
  if ! diff -r "$install" "$dir/new" >"$tmp/mismatch" 2>&1; then
    head -n 20 "$tmp/mismatch" >&2
    fail "$tool: the install folder does not equal NEW after applying"
  fi
  if [ "$tool" = ours ]; then
    BYTES[$tool]=$(($(bytes_in "$out/patch") - $(bytes_in "$runner")))
  else
    BYTES[$tool]=$(bytes_in "$out")
  fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.4f", a / b; else print "n/a" }'; }

summary=()
declare -A MAKE APPLY
for label in "${labels[@]}"; do
  dir="$tmp/$label"
  make_lists "$dir"
  written_bytes=$(cd "$dir/new" && tr '\n' '\0' <"$dir/written" | xargs -0r stat -c %s | awk '{ s += $1 } END { print s + 0 }')
  MAKE_TIMES=()
  APPLY_TIMES=()
  BYTES=()
  for ((r = 1; r <= rounds; ++r)); do
    for tool in ours "${PEERS[@]}"; do round "$tool" "$dir"; done
  done
  echo
  echo "== $label: ${TITLE[$label]}"
  printf '%s changed and %s new files (%s bytes), %s deleted, %s files in NEW; times: medians of %s rounds\n' \
    "$(wc -l <"$dir/changed")" "$(wc -l <"$dir/added")" "$written_bytes" "$(wc -l <"$dir/deleted")" \
    "$(wc -l <"$dir/new.sums")" "$rounds"
  printf '%-30s %12s %9s %9s\n' tool bytes "make s" "apply s"
  best=""
  MAKE=()
  APPLY=()
  for tool in ours "${PEERS[@]}"; do
    # shellcheck disable=SC2086  # the lists are words
    MAKE[$tool]=$(median ${MAKE_TIMES[$tool]})
    # shellcheck disable=SC2086
    APPLY[$tool]=$(median ${APPLY_TIMES[$tool]})
    if [ "$tool" = ours ]; then name="vlm patch (archive)"; else name=${PEER_LABEL[$tool]}; fi
    printf '%-30s %12s %9.3f %9.3f\n' "$name" "${BYTES[$tool]}" "${MAKE[$tool]}" "${APPLY[$tool]}"
    summary+=("$(printf '%-14s %-30s %12s %9.3f %9.3f' "$label" "$name" "${BYTES[$tool]}" "${MAKE[$tool]}" "${APPLY[$tool]}")")
    if [ "$tool" = ours ]; then
      printf '%-30s %12s\n' "  its runner" "$(bytes_in "$runner")"
    elif [ -z "$best" ] || [ "${BYTES[$tool]}" -lt "${BYTES[$best]}" ]; then
      best=$tool
    fi
  done
  echo "smallest peer: ${PEER_LABEL[$best]}"
  for tool in "${PEERS[@]}"; do
    echo "ratio: $label bytes: ${PEER_LABEL[$tool]} / vlm patch = $(ratio "${BYTES[$tool]}" "${BYTES[ours]}")"
  done
  echo "ratio: $label bytes: smallest peer / vlm patch = $(ratio "${BYTES[$best]}" "${BYTES[ours]}") (goal >= 1.0)"
  echo "ratio: $label make time: smallest peer / vlm patch = $(ratio "${MAKE[$best]}" "${MAKE[ours]}")"
  echo "ratio: $label apply time: smallest peer / vlm patch = $(ratio "${APPLY[$best]}" "${APPLY[ours]}")"
done

echo
echo "== Pairs: bytes (vlm patch: its archive; the runner's $(bytes_in "$runner") apart), seconds to make and to apply with sync"
printf '%-14s %-30s %12s %9s %9s\n' pair tool bytes "make s" "apply s"
printf '%s\n' "${summary[@]}"
