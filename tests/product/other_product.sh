#!/usr/bin/env bash
# A product of other names end to end: a runner whose product table names
# other keys, values and files than the build's (CMakeLists.txt beside this
# script) makes a patch of a small release pair run to the new release,
# reading the install folder from its own key and value and recording the
# patch under its own key with its own value names and file names; the
# build's keys stay untouched. Natively the settings go through the vlm of
# the same table (reg, plan), and the build's vlm refuses that table's keys
# (and the other way round); under Wine through wine reg.
#   other_product.sh native|wine OTHER-VLM VLM RUNNER KEY.key
set -u
mode=$1 other_vlm=$2 vlm=$3 runner=$4 key=$5
work=$(mktemp -d)
product='HKLM\Software\Kestrel Labs\Halvard'
patch_key='HKLM\Software\Fernhill\Halvard Update'
cleanup() {
  if [ "$mode" = wine ]; then
    wine reg delete "$product" /f </dev/null >/dev/null 2>&1
    wine reg delete "$patch_key" /f </dev/null >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT
log="$work/log.txt"
: >"$log"
export VELLUM_REGISTRY="$work/registry.sqlite"

fail() {
  echo "FAIL: $*"
  cat "$log"
  exit 1
}
ok() { echo "ok   $*"; }
has() {  # FILE TEXT: FILE holds a line with TEXT
  grep -qF -- "$2" "$1" || { echo "missing: $2" >>"$log"; cat "$1" >>"$log"; return 1; }
}

# Releases 1.0 and 1.1; the list queues nothing, so the runner starts its
# updater, which the product lacks: that start is recorded under its name.
mkdir -p "$work/old" "$work/new"
printf 'one\r\n' >"$work/old/a.txt"
printf 'gone\r\n' >"$work/old/gone.txt"
printf 'two\r\n' >"$work/new/a.txt"
printf 'new\r\n' >"$work/new/b.txt"
cp -a "$work/old" "$work/install"
"$vlm" patch "$work/old" "$work/new" --runner "$runner" --sign "$key" -o "$work/patch.exe" \
  >>"$log" 2>&1 || fail "vlm patch failed"

if [ "$mode" = native ]; then
  install="$work/install"
  # The plan without the install folder value says which value it missed.
  "$other_vlm" plan "$work/patch.exe" >"$work/plan0.txt" 2>>"$log"
  has "$work/plan0.txt" "no install folder (HomeFolder is missing or empty)" ||
    fail "vlm plan does not name the table's install folder value"
  "$other_vlm" reg set "$product" HomeFolder "$install" >>"$log" 2>&1 &&
    "$other_vlm" reg set "$product" DiscFolder /media/disc >>"$log" 2>&1 ||
    fail "the other vlm cannot set the product's values"
  # Each vlm keeps to the roots of its own table.
  "$vlm" reg set "$product" HomeFolder "$install" >"$work/refused.txt" 2>&1 &&
    fail "the build's vlm set a value under the other product's root"
  has "$work/refused.txt" "keeps keys under Software\\Orrery Works\\ and Software\\Tarnlink\\ only" ||
    fail "the build's vlm gives no reason"
  "$other_vlm" reg set 'HKLM\Software\Orrery Works\Dunmark' InstallPath "$install" \
    >"$work/refused2.txt" 2>&1 && fail "the other vlm set a value under the build's root"
  has "$work/refused2.txt" "keeps keys under Software\\Kestrel Labs\\ and Software\\Fernhill\\ only" ||
    fail "the other vlm gives no reason"
  ok "vlm reg keeps to the roots of its table"
  "$other_vlm" plan "$work/patch.exe" >"$work/plan.txt" 2>>"$log" || fail "vlm plan failed"
  shown=$(printf '%s' "$install" | tr / '\\')
  has "$work/plan.txt" "install folder: $shown" &&
    has "$work/plan.txt" "then starts: \"$shown\\hvupdate.exe\"" ||
    fail "vlm plan does not read HomeFolder or name the table's updater"
  ok "vlm plan reads HomeFolder and starts hvupdate.exe"

  "$work/patch.exe" >>"$log" 2>&1
  code=$?
  [ "$code" -eq 0 ] || fail "the patch exited with $code"
  "$other_vlm" reg list "$patch_key" >"$work/values.txt" 2>>"$log" || fail "no patch key"
  for value in "Applied  REG_MULTI_SZ  " "MediaSetup  REG_SZ  /media/disc\\setup.exe" \
    "RuntimeData  REG_SZ  $install\\Runtime.vlm" "StartProgram  REG_SZ  $install\\Halvard.exe" \
    "Keep  REG_DWORD  1" "Problems  REG_MULTI_SZ  \"$install\\hvupdate.exe\""; do
    has "$work/values.txt" "$value" || fail "the patch key lacks '$value'"
  done
  [ "$(wc -l <"$work/values.txt")" -eq 6 ] || fail "the patch key holds other values too"
  for default in 'HKLM\Software\Tarnlink\Patch' 'HKLM\Software\Orrery Works\Dunmark'; do
    "$vlm" reg list "$default" >>"$log" 2>&1 && fail "the run wrote $default"
  done
else
  install_win=$(winepath -w "$work/install")
  wine reg add "$product" /v HomeFolder /d "$install_win" /f </dev/null >>"$log" 2>&1 &&
    wine reg add "$product" /v DiscFolder /d 'D:' /f </dev/null >>"$log" 2>&1 ||
    fail "wine reg cannot set the product's values"
  wine "$work/patch.exe" </dev/null >>"$log" 2>&1
  code=$?
  [ "$code" -eq 0 ] || fail "the patch exited with $code under Wine"
  wine reg query "$patch_key" </dev/null >"$work/values.txt" 2>>"$log" || fail "no patch key"
  tr -d '\r' <"$work/values.txt" | sed 's/^ *//; s/    */  /g' >"$work/shown.txt"
  for value in "Applied  REG_MULTI_SZ  " "MediaSetup  REG_SZ  D:\\setup.exe" \
    "RuntimeData  REG_SZ  $install_win\\Runtime.vlm" \
    "StartProgram  REG_SZ  $install_win\\Halvard.exe" "Keep  REG_DWORD  0x1" \
    "Problems  REG_MULTI_SZ  \"$install_win\\hvupdate.exe\""; do
    has "$work/shown.txt" "$value" || fail "the patch key lacks '$value'"
  done
  for name in Applied Problems; do
    wine reg query 'HKLM\Software\Tarnlink\Patch' /v "$name" </dev/null >>"$log" 2>&1 &&
      fail "the run wrote $name under the build's patch key"
  done
fi
ok "the patch records itself under the table's key, values and file names"
diff -r "$work/install" "$work/new" >>"$log" 2>&1 || fail "the install folder is not release 1.1"
ok "the install folder is release 1.1"
