#!/usr/bin/env bash
# The Windows runner's resources, read back from the file with icoutils
# (wrestool, icotool), as a tool that knows nothing of our build reads them:
#   - the icon group IDI_ICON_UPDATE holds three images: 16, 32 and 48 pixels;
#   - the version block (type 16) holds the texts of the build's settings;
#   - the manifest (type 24, identifier 1) asks for LEVEL, names the five
#     supportedOS identifiers (Vista to 11) and states dpiAware.
#   runner_resources.sh RUNNER.exe LEVEL 'NAME=TEXT'...
# Each NAME=TEXT is a string of the version block and its value.
set -euo pipefail
runner=${1:?usage: runner_resources.sh RUNNER.exe LEVEL NAME=TEXT...}
level=${2:?usage: runner_resources.sh RUNNER.exe LEVEL NAME=TEXT...}
shift 2
for tool in wrestool icotool; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: install icoutils (scripts/install-deps)"; exit 1; }
done
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

listing=$(wrestool -l "$runner")
echo "$listing"
grep -q -- "--type=14 --name='IDI_ICON_UPDATE'" <<<"$listing" || fail "no icon group IDI_ICON_UPDATE"
sizes=$(wrestool -x --type=14 --name=IDI_ICON_UPDATE "$runner" | icotool -l - |
  sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -n | tr '\n' ' ')
[ "$sizes" = "16x16 32x32 48x48 " ] || fail "the icon's images are '$sizes', not 16x16 32x32 48x48"

# The version block's texts are UTF-16: a name, then its value.
texts=$(wrestool -x --raw --type=16 "$runner" | strings -el)
for pair in "$@"; do
  name=${pair%%=*}
  value=${pair#*=}
  found=$(grep -A1 -x -- "$name" <<<"$texts" | sed -n 2p)
  [ "$found" = "$value" ] || fail "version block: $name is '$found', not '$value'"
done

manifest=$(wrestool -x --raw --type=24 --name=1 "$runner")
grep -q "<requestedExecutionLevel level=\"$level\" uiAccess=\"false\"/>" <<<"$manifest" ||
  fail "the manifest does not ask for $level"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
  4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
  8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  grep -q "<supportedOS Id=\"{$os}\"/>" <<<"$manifest" || fail "the manifest lacks supportedOS $os"
done
grep -q '<dpiAware [^>]*>true</dpiAware>' <<<"$manifest" || fail "the manifest does not state dpiAware"

[ "$failures" -eq 0 ] || exit 1
echo "resources of $runner: as built"
