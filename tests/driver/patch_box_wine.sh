#!/usr/bin/env bash
# The corrupt-archive box of vpatch under Wine, on a virtual display: each
# case starts the box child (which builds the patch and runs it), finds the
# box by its caption, checks its text in Wine's trace of message boxes,
# presses Return (its one button, OK) and checks how the run ended.
#   patch_box_wine.sh PATH/TO/patch_box_child.exe
set -u
child=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

run_case() {
  local name=$1
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    WINEDEBUG=-all,trace+msgbox wine "$0" "$1" >"'"$work"'/out.txt" 2>&1 &
    pid=$!
    win=$(timeout 60 xdotool search --sync --onlyvisible --name "^Patcher$" | head -n 1)
    if [ -z "$win" ]; then echo "no box" >>"'"$work"'/out.txt"; kill $pid; wait $pid; exit 99; fi
    sleep 0.5
    xdotool key --window "$win" Return 2>/dev/null
    wait $pid
  ' "$child" "$name"
  local code=$?
  if [ "$code" -ne 0 ] || ! grep -q "box case $name: ok" "$work/out.txt" ||
     ! grep -q 'MSGBOX_OnInit L"Archive is corrupt."' "$work/out.txt"; then
    echo "FAIL $name: exit $code"
    cat "$work/out.txt"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

run_case no-signature
run_case tampered
run_case other-key
run_case no-archive

[ "$failures" -eq 0 ]
