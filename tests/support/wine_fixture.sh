#!/usr/bin/env bash
# The Wine fixture of the Windows build's tests (the CTest fixture vellum_wine).
#   wine_fixture.sh start CDROM   makes the prefix $WINEPREFIX when it is
#                                 missing, gives it what the tests need (boxes
#                                 that appear and go at once; drive D:, a
#                                 CD-ROM drive on the folder CDROM) and starts
#                                 one warm wineserver for the whole run
#   wine_fixture.sh stop          stops that wineserver
#   wine_fixture.sh desktop COMMAND...
#                                 runs a test that makes its own display
#                                 (label desktop) once no desktop process of
#                                 the prefix is left
# WINEPREFIX comes from the environment (the win32 test preset sets it): the
# tests never touch the user's own prefix.
set -euo pipefail
if [ -z "${WINEPREFIX:-}" ]; then
  echo "WINEPREFIX is not set: run these tests with ctest --preset win32" >&2
  exit 1
fi
# Without a display, as on a machine without a desktop: the tests that need
# one make their own.
unset DISPLAY
quiet() { "$@" </dev/null >/dev/null 2>&1; }

# Whether a desktop process (explorer.exe) of the prefix is running, found by
# its environment without starting a Wine program, which would keep it alive.
desktop_process_alive() {
  local pid
  for pid in $(pgrep -f 'explorer\.exe'); do
    { tr '\0' '\n' <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX"; } 2>/dev/null &&
      return 0
  done
  return 1
}

case "${1:-}" in
  stop)
    quiet wineserver -k || true
    exit 0
    ;;
  desktop)
    # The prefix's desktop belongs to its desktop process. One that a
    # program started without a display (any other test) fails and ends a
    # moment later; a program that starts before it has ended gets no
    # desktop either, and its box fails to appear. So wait, at most 30 s.
    shift
    for _ in $(seq 1 300); do
      desktop_process_alive || break
      sleep 0.1
    done
    exec "$@"
    ;;
  start)
    cdrom=${2:?usage: wine_fixture.sh start CDROM}
    ;;
  *)
    echo "usage: wine_fixture.sh start CDROM | stop | desktop COMMAND..." >&2
    exit 2
    ;;
esac

# A server left by an interrupted run, or by the listing of the tests, goes
# first: the settings below are read from the prefix's files.
quiet wineserver -k || true
quiet wineserver -w || true

mkdir -p "$cdrom" "$(dirname "$WINEPREFIX")"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix $WINEPREFIX"
  quiet wine wineboot -i
  quiet wineserver -w
fi
changed=0
# Boxes on the virtual display appear at once and go when answered.
if ! grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg"; then
  quiet wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
  changed=1
fi
# Drive D: is a CD-ROM drive on a folder of the build: archives there are
# read through the read worker, as from a disc.
if [ "$(readlink "$WINEPREFIX/dosdevices/d:" 2>/dev/null)" != "$cdrom" ]; then
  ln -sfn "$cdrom" "$WINEPREFIX/dosdevices/d:"
fi
if ! grep -q '^"d:"="cdrom"' "$WINEPREFIX/system.reg"; then
  quiet wine reg add 'HKLM\Software\Wine\Drives' /v d: /t REG_SZ /d cdrom /f
  changed=1
fi
if [ "$changed" -eq 1 ]; then
  # The server writes the settings out as it ends; the next one reads them.
  quiet wineserver -w
  grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" &&
    grep -q '^"d:"="cdrom"' "$WINEPREFIX/system.reg" || {
    echo "the settings of $WINEPREFIX could not be written" >&2
    exit 1
  }
fi

# One warm server for the whole run: test processes start in well under a
# second, and none waits for a server that keeps standard error open.
quiet wineserver -p
quiet wine wineboot
echo "Wine prefix $WINEPREFIX ready, D: on $cdrom"
