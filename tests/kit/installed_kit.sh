#!/usr/bin/env bash
# The kit as an author installs it, used alone: the Debian package of a
# build (cpack), unpacked with dpkg-deb -x into a folder of the test, must
# declare every shared library its programs link, hold vlm, the runners, the
# README and a manual page that lists every vlm command; then its vlm alone
# (no build, no compiler) makes a key pair, keys the kit's runner, makes a
# patch of a release pair and the runner carries it out: natively the kit's
# vpatch, under Wine its vpatch.exe. The install folder must then equal the
# new release.
#   installed_kit.sh native|wine BUILD generated|npm
# BUILD is the build folder that cpack packages (its CPackConfig.cmake).
# The npm pair is fetched at run time (npm pack, into the test's folder;
# nothing is kept); without npm or the registry the test exits with 77,
# skipped.
set -u
mode=$1 build=$2 pair=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log.txt"
: >"$log"
export VELLUM_REGISTRY="$work/registry.sqlite"

fail() {
  echo "FAIL: $*"
  tail -n 60 "$log"
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}
ok() { echo "ok   $*"; }
run() { "$@" >>"$log" 2>&1 || fail "failed: $*"; }

# ---- The release pair first: without it there is nothing to show ------------------
mkdir -p "$work/old" "$work/new"
if [ "$pair" = npm ]; then
  # A small package's two adjacent releases: files changed, added, deleted.
  package=semver old_version=7.5.4 new_version=7.6.0
  command -v npm >/dev/null || skip "npm is not installed, so no release can be fetched"
  timeout 60 npm ping >>"$log" 2>&1 || skip "the npm registry cannot be reached (no network?)"
  for side in old new; do
    if [ "$side" = old ]; then version=$old_version; else version=$new_version; fi
    mkdir -p "$work/fetch-$side"
    tarball=$(cd "$work/fetch-$side" && timeout 300 npm pack "$package@$version" --silent 2>>"$log" | tail -n 1) ||
      fail "npm pack $package@$version failed"
    tar -xzf "$work/fetch-$side/$tarball" -C "$work/fetch-$side" || fail "cannot unpack $tarball"
    rmdir "$work/$side" && mv "$work/fetch-$side/package" "$work/$side"
    chmod -R u+w "$work/$side"
  done
  ok "fetched $package $old_version and $new_version"
else
  printf 'one\r\n' >"$work/old/readme.txt"
  printf 'gone\r\n' >"$work/old/help.dll"
  mkdir -p "$work/old/Data" "$work/new/Data"
  head -c 200000 /dev/zero | tr '\0' 'a' >"$work/old/Data/level.dat"
  { head -c 100000 /dev/zero | tr '\0' 'a'; printf 'changed'; head -c 100000 /dev/zero | tr '\0' 'a'; } \
    >"$work/new/Data/level.dat"
  printf 'two\r\n' >"$work/new/readme.txt"
  printf 'new\r\n' >"$work/new/Data/new.txt"
fi

# ---- The package ---------------------------------------------------------------------
command -v dpkg-deb >/dev/null || fail "dpkg-deb is missing: scripts/install-deps installs it"
[ -f "$build/CPackConfig.cmake" ] || fail "$build has no CPackConfig.cmake"
(cd "$build" && cpack -G DEB -B "$work/package" --config "$build/CPackConfig.cmake") >>"$log" 2>&1 ||
  fail "cpack failed"
debs=("$work"/package/vellum_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no vellum_*.deb"
deb=${debs[0]}
run dpkg-deb -x "$deb" "$work/root"
kit="$work/root/usr"
vlm="$kit/bin/vlm"
for file in bin/vlm lib/vellum/vpatch share/doc/vellum/README.md share/man/man1/vlm.1; do
  [ -f "$kit/$file" ] || fail "the package holds no /usr/$file"
done
if [ "$mode" = wine ]; then
  [ -f "$kit/lib/vellum/vpatch.exe" ] || fail "the package holds no /usr/lib/vellum/vpatch.exe"
fi
ok "$(basename "$deb") holds vlm, the runners, the README and the manual page"

# Each shared library vlm and vpatch link comes from a package the kit
# depends on.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends" >>"$log"
for program in "$kit/bin/vlm" "$kit/lib/vellum/vpatch"; do
  for library in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    path=$(ldconfig -p | awk -v l="$library" '$1 == l && /x86-64/ { print $NF; exit }')
    [ -n "$path" ] || fail "$library (linked by $(basename "$program")) is not on this machine"
    owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || owner=$(dpkg -S "$path" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$owner" ] || fail "no package holds $library"
    printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx "$owner" ||
      fail "$library comes from $owner, which the package does not depend on ($depends)"
  done
done
ok "it depends on every package of the shared libraries its programs link"

# The manual page: it renders without a warning and has a section for
# every command vlm --help lists.
if command -v man >/dev/null; then
  MANWIDTH=100 man --warnings -l "$kit/share/man/man1/vlm.1" >"$work/man.txt" 2>"$work/man-warnings.txt" ||
    fail "man cannot show vlm.1"
  [ ! -s "$work/man-warnings.txt" ] || { cat "$work/man-warnings.txt" >>"$log"; fail "man warns of vlm.1"; }
  commands=$("$vlm" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z]*\) .*/\1/p')
  [ -n "$commands" ] || fail "vlm --help lists no commands"
  for command in $commands; do
    grep -qx "   $command" "$work/man.txt" || fail "the manual page has no section for vlm $command"
  done
  ok "the manual page shows every vlm command"
fi

# ---- The author's steps, with the kit alone -------------------------------------------
run "$vlm" keygen --bits 2048 -o "$work/release"
if [ "$mode" = wine ]; then
  runner="$kit/lib/vellum/vpatch.exe" keyed="$work/keyed.exe" kind="Windows runner"
else
  runner="$kit/lib/vellum/vpatch" keyed="$work/keyed" kind="native runner"
fi
# Named with --base, and found by vlm in the kit when not named.
run "$vlm" runner --key "$work/release.pub" --base "$runner" -o "$keyed"
"$vlm" runner --key "$work/release.pub" -o "$work/found" >"$work/found.txt" 2>&1 || fail "vlm runner without --base failed"
cat "$work/found.txt" >>"$log"
grep -qF "the $kind of $runner" "$work/found.txt" || fail "vlm runner did not key the kit's $kind"
cmp -s "$keyed" "$work/found" || fail "the runner found in the kit is not the one named"
ok "vlm keys the kit's $kind, named or found"

patch="$work/patch${keyed#"$work/keyed"}"
run "$vlm" patch "$work/old" "$work/new" --runner "$keyed" --sign "$work/release.key" -o "$patch"
cp -a "$work/old" "$work/install"
if [ "$mode" = wine ]; then
  install=$(winepath -w "$work/install")
  "$vlm" plan "$patch" --install "$install" >"$work/plan.txt" 2>>"$log" || fail "vlm plan failed"
  grep -q '^signature: code 5: valid' "$work/plan.txt" || fail "vlm plan does not find the signature valid"
  run wine reg add 'HKLM\Software\Orrery Works\Dunmark' /v InstallPath /d "$install" /f </dev/null
  wine "$patch" </dev/null >>"$log" 2>&1
  code=$?
else
  run "$vlm" reg set 'HKLM\Software\Orrery Works\Dunmark' InstallPath "$work/install"
  "$vlm" plan "$patch" >"$work/plan.txt" 2>>"$log" || fail "vlm plan failed"
  grep -q '^signature: code 5: valid' "$work/plan.txt" || fail "vlm plan does not find the signature valid"
  "$patch" </dev/null >>"$log" 2>&1
  code=$?
fi
cat "$work/plan.txt" >>"$log"
[ "$code" -eq 0 ] || fail "the patch exited with $code"
diff -r "$work/install" "$work/new" >>"$log" 2>&1 || fail "the install folder is not the new release"
ok "the patch made by the kit runs to the new release ($mode)"
