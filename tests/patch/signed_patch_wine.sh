#!/usr/bin/env bash
# A patch signed with a code-signing certificate, as an author ships it: made
# by the native vlm (vlm patch, with a runner of the Windows build that
# carries the test key), then signed by osslsigncode with a self-signed
# certificate made here (never kept). The signer must change nothing of the
# archive, osslsigncode verify must accept the signature, vlm verify, list
# and plan must read the patch as before, and Wine must run it to the new
# release. The same after signing again and after removing the signature;
# vlm sign must refuse the signed patch, vlm bundle a signed runner.
#   signed_patch_wine.sh VLM RUNNER.exe KEY.key KEY.pub
set -u
vlm=$1 runner=$2 key=$3 pub=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log.txt"
: >"$log"
# vlm's signature checks keep their key container in a settings database
# of the test's own.
export VELLUM_REGISTRY="$work/registry.sqlite"

fail() {
  echo "FAIL: $*"
  cat "$log"
  exit 1
}
ok() { echo "ok   $*"; }

for tool in osslsigncode openssl; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/install-deps installs it"
done
osslsigncode --version 2>&1 | head -1

# The author's certificate, self-signed for the test.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vellum test signer" \
  -keyout "$work/signer.key" -out "$work/signer.pem" >>"$log" 2>&1 ||
  fail "openssl could not make the certificate"

code_sign() {  # IN OUT
  osslsigncode sign -certs "$work/signer.pem" -key "$work/signer.key" -h sha256 \
    -n "Dunmark patch" -in "$1" -out "$2" >>"$log" 2>&1
}

# osslsigncode verify with the certificate as the trusted root: it must end
# well, say the signature verified and find the digest it recorded.
verify_code_signature() {  # FILE
  local out="$work/verify.txt"
  osslsigncode verify -CAfile "$work/signer.pem" -in "$1" >"$out" 2>&1
  local code=$?
  cat "$out" >>"$log"
  [ "$code" -eq 0 ] || return 1
  grep -q '^Signature verification: ok' "$out" || return 1
  grep -q '^Number of verified signatures: 1' "$out" || return 1
  local current calculated
  current=$(sed -n 's/^Current message digest *: *//p' "$out" | tr -d ' ')
  calculated=$(sed -n 's/^Calculated message digest *: *//p' "$out" | tr -d ' ')
  [ -n "$current" ] && [ "$current" = "$calculated" ]
}

# vlm info's value of a line, e.g. "archive offset".
info_value() {  # FILE LABEL
  "$vlm" info "$1" 2>>"$log" | sed -n "s/^$2  *//p"
}

# The archive's own signature with the key, its files, and the dry run with
# the key the runner carries.
vlm_reads() {  # FILE
  "$vlm" verify "$1" --pub "$pub" >>"$log" 2>&1 || return 1
  "$vlm" list "$1" >"$work/list.txt" 2>>"$log" || return 1
  grep -q ' a.txt$' "$work/list.txt" && grep -q ' b.txt$' "$work/list.txt" || return 1
  mkdir -p "$work/planned"
  "$vlm" plan "$1" --install "$(winepath -w "$work/planned")" >"$work/plan.txt" 2>>"$log"
  local code=$?
  cat "$work/plan.txt" >>"$log"
  [ "$code" -eq 0 ] && grep -q '^signature: code 5: valid' "$work/plan.txt"
}

# Release 1.0 installed in a folder of its own, the patch run by Wine: the
# folder must then be release 1.1.
runs=0
runs_to_new() {  # FILE
  runs=$((runs + 1))
  local install="$work/install$runs"
  cp -a "$work/old" "$install"
  wine reg add 'HKLM\Software\Orrery Works\Dunmark' /v InstallPath \
    /d "$(winepath -w "$install")" /f </dev/null >>"$log" 2>&1 || return 1
  wine "$1" </dev/null >>"$log" 2>&1
  local code=$?
  [ "$code" -eq 0 ] || { echo "the patch exited with $code" >>"$log"; return 1; }
  diff -r "$install" "$work/new" >>"$log" 2>&1
}

# Releases 1.0 and 1.1, and the patch between them.
mkdir -p "$work/old" "$work/new"
printf 'one\r\n' >"$work/old/a.txt"
printf 'gone\r\n' >"$work/old/gone.txt"
printf 'two\r\n' >"$work/new/a.txt"
printf 'new\r\n' >"$work/new/b.txt"
"$vlm" patch "$work/old" "$work/new" --runner "$runner" --sign "$key" -o "$work/patch.exe" \
  >>"$log" 2>&1 || fail "vlm patch failed"
unsigned_size=$(stat -c %s "$work/patch.exe")
start=$(info_value "$work/patch.exe" "archive offset")
[ -n "$start" ] || fail "vlm info gives no archive offset"

# 1. Sign the patch.
code_sign "$work/patch.exe" "$work/signed.exe" || fail "osslsigncode sign failed"
signed_size=$(stat -c %s "$work/signed.exe")
[ "$signed_size" -gt "$unsigned_size" ] || fail "the signed patch is not longer"
# Only bytes of the runner's headers changed (the checksum and the security
# directory), none of the archive; what follows is zeros, then the table.
changed=$(cmp -l -n "$unsigned_size" "$work/patch.exe" "$work/signed.exe" | awk '{print $1 - 1}')
[ -n "$changed" ] || fail "the signer changed no byte of the runner"
for at in $changed; do
  [ "$at" -lt 512 ] || fail "the signer changed byte $at, outside the runner's headers"
done
[ "$(info_value "$work/signed.exe" "archive offset")" = "$start" ] || fail "the archive moved"
table=$(info_value "$work/signed.exe" "code signature" | sed -n 's/^a certificate table at \([0-9]*\) (\([0-9]*\) bytes)$/\1 \2/p')
read -r table_at table_size <<<"$table"
[ -n "${table_at:-}" ] && [ $((table_at + table_size)) -eq "$signed_size" ] &&
  [ $((table_at - unsigned_size)) -ge 0 ] && [ $((table_at - unsigned_size)) -lt 8 ] ||
  fail "vlm info does not find the certificate table at the end ($table)"
padding=$((table_at - unsigned_size))
if [ "$padding" -gt 0 ] && [ "$(info_value "$work/signed.exe" "padding")" != "$padding zero bytes" ]; then
  fail "vlm info does not show the $padding bytes of padding"
fi
ok "signed: the archive unchanged at $start, $padding bytes of padding, a table of $table_size bytes"

verify_code_signature "$work/signed.exe" || fail "osslsigncode verify does not accept the signed patch"
ok "osslsigncode verify accepts the signed patch"
vlm_reads "$work/signed.exe" || fail "vlm verify, list or plan fails on the signed patch"
ok "vlm verify, list and plan read the signed patch"
runs_to_new "$work/signed.exe" || fail "the signed patch does not run to release 1.1"
ok "the signed patch runs under Wine to release 1.1"

# 2. vlm sign would change the archive under the code signature.
cp "$work/signed.exe" "$work/signed-copy.exe"
if "$vlm" sign "$work/signed-copy.exe" --key "$key" >"$work/sign.txt" 2>&1; then
  fail "vlm sign signed a code-signed patch"
fi
cat "$work/sign.txt" >>"$log"
grep -q 'signed with a code-signing certificate' "$work/sign.txt" || fail "vlm sign gives no reason"
cmp -s "$work/signed.exe" "$work/signed-copy.exe" || fail "vlm sign changed the code-signed patch"
ok "vlm sign refuses the code-signed patch and changes nothing"

# 3. Signing the signed patch again replaces its signature.
code_sign "$work/signed.exe" "$work/resigned.exe" || fail "osslsigncode could not sign again"
[ "$(stat -c %s "$work/resigned.exe")" -eq "$signed_size" ] ||
  fail "signing again did not replace the signature"
verify_code_signature "$work/resigned.exe" || fail "osslsigncode verify does not accept it signed again"
vlm_reads "$work/resigned.exe" || fail "vlm verify, list or plan fails on it signed again"
runs_to_new "$work/resigned.exe" || fail "signed again, the patch does not run to release 1.1"
ok "signed again: one signature, read by vlm, runs under Wine"

# 4. Without the signature the padding stays; the patch still works, and can
# be signed once more.
osslsigncode remove-signature -in "$work/resigned.exe" -out "$work/removed.exe" >>"$log" 2>&1 ||
  fail "osslsigncode remove-signature failed"
[ "$(stat -c %s "$work/removed.exe")" -eq "$table_at" ] ||
  fail "remove-signature did not leave the patch and its padding"
if osslsigncode verify -CAfile "$work/signer.pem" -in "$work/removed.exe" >>"$log" 2>&1; then
  fail "osslsigncode verify accepts the patch without its signature"
fi
vlm_reads "$work/removed.exe" || fail "vlm verify, list or plan fails without the signature"
runs_to_new "$work/removed.exe" || fail "without the signature, the patch does not run to release 1.1"
code_sign "$work/removed.exe" "$work/again.exe" || fail "osslsigncode could not sign it anew"
verify_code_signature "$work/again.exe" || fail "osslsigncode verify does not accept it signed anew"
vlm_reads "$work/again.exe" || fail "vlm verify, list or plan fails on it signed anew"
ok "signature removed: read by vlm, runs under Wine, signs anew"

# 5. A runner signed before bundling is refused: the order is bundle, then sign.
code_sign "$runner" "$work/signed-runner.exe" || fail "osslsigncode could not sign the runner"
"$vlm" create "$work/bare.vlm" "$work/new" --sign "$key" >>"$log" 2>&1 || fail "vlm create failed"
if "$vlm" bundle "$work/signed-runner.exe" "$work/bare.vlm" -o "$work/late.exe" >"$work/bundle.txt" 2>&1; then
  fail "vlm bundle took a signed runner"
fi
cat "$work/bundle.txt" >>"$log"
grep -q 'the runner is signed with a code-signing certificate' "$work/bundle.txt" ||
  fail "vlm bundle gives no reason for the signed runner"
[ ! -e "$work/late.exe" ] || fail "vlm bundle wrote a patch of a signed runner"
ok "vlm bundle refuses a signed runner"
