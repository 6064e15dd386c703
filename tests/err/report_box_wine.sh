#!/usr/bin/env bash
# The fatal error report's real message box under Wine: each case starts the
# report child on a virtual display, finds its box by caption, presses a key,
# and checks how the child ended.
#   report_box_wine.sh PATH/TO/report_box_child.exe
set -u
child=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Copied under a name with two dots: the caption is the name without ".exe".
cp "$child" "$work/Patch.Setup.exe"

# The prefix's desktop belongs to its desktop process (explorer.exe). One that
# a program started without a display fails and ends a moment later; a
# program that starts before it has ended gets no desktop either, and its box
# fails to appear. So each case waits, at most 30 s, until no desktop process
# of the prefix is left (found by its environment, without starting a Wine
# program, which would keep it alive).
desktop_process_alive() {
  local pid
  for pid in $(pgrep -f 'explorer\.exe'); do
    { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=${WINEPREFIX:-$HOME/.wine}"; } 2>/dev/null &&
      return 0
  done
  return 1
}
wait_for_no_desktop_process() {
  local tries
  for tries in $(seq 1 300); do
    desktop_process_alive || return 0
    sleep 0.1
  done
}

run_case() {
  local label=$1 key=$2 expect_code=$3 expect_text=$4
  shift 4
  wait_for_no_desktop_process
  xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
    wine "$0" "$@" >"'"$work"'/out.txt" 2>&1 &
    pid=$!
    win=$(timeout 60 xdotool search --sync --onlyvisible --name "^Patch\.Setup$" | head -n 1)
    if [ -z "$win" ]; then echo "no box" >>"'"$work"'/out.txt"; kill $pid; wait $pid; exit 99; fi
    sleep 0.5
    xdotool windowactivate --sync "$win" >/dev/null 2>&1
    xdotool key --window "$win" '"$key"' 2>/dev/null
    wait $pid
  ' "$work/Patch.Setup.exe" "$@"
  local code=$?
  if [ "$code" -ne "$expect_code" ] || { [ -n "$expect_text" ] && ! grep -q "$expect_text" "$work/out.txt"; }; then
    echo "FAIL $label: exit $code (expected $expect_code)"
    cat "$work/out.txt"
    failures=$((failures + 1))
  else
    echo "ok   $label"
  fi
}

# recoverable, No: the report returns TRUE and the program goes on
run_case "recoverable answered No" n 0 "returned 1" report 0x85100083 data.vlm -4 1 6
# recoverable, Yes: ends with the exit code
run_case "recoverable answered Yes" y 6 "" report 0x85100083 data.vlm -4 1 6
# recoverable, Cancel: as OK
run_case "recoverable answered Cancel" Escape 6 "" report 8 - 0 1 6
# not recoverable, OK
run_case "not recoverable answered OK" Return 5 "" report 0x85100083 - 0 0 5

# a second report while the first box is up returns FALSE without a box
run_case "report during a report" n 0 "second returned 0" concurrent

[ "$failures" -eq 0 ]
