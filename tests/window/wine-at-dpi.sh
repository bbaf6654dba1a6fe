#!/usr/bin/env bash
# wine-at-dpi.sh <prefix> <dpi> <command> [arguments...]: runs a command of the tests (a test
# program through its wine-run) with a Wine prefix of its own whose screen has the given DPI
# (Wine's LogPixels). The prefix is made once; its Wine server runs only around the command,
# on the tests' X display, and never touches the server of the tests' own prefix.
set -u
prefix=$1
dpi=$2
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/../support/own-prefix.sh"

if [ -z "${DISPLAY:-}" ]; then
  echo "wine-at-dpi: no X display (run the tests through scripts/test)" >&2
  exit 1
fi

# A server of this prefix left by an interrupted run may be bound to an X server that is gone.
stop_server
trap stop_server EXIT

# The prefix, once: made without the display (no window of its making shows on the tests'
# screen), its DPI set where the desktop and the fonts read it, and the registry saved by
# stopping its server. The mark says it is complete.
exec 9>"$prefix.lock"
flock 9
if [ "$(cat "$prefix/.valmorine-dpi" 2>/dev/null)" != "$dpi" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  (
    unset DISPLAY
    quiet "$server" -p
    quiet "$wine" wineboot
    quiet "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f
    quiet "$wine" reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
      /v LogPixels /t REG_DWORD /d "$dpi" /f
    # Windows shows names that begin with a dot like any other; Wine hides them unless told.
    quiet "$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f
    stop_server
  )
  echo "$dpi" >"$prefix/.valmorine-dpi"
fi

# The server for this run, with the display: the prefix's desktop then takes the screen's
# size as its work area.
quiet "$server" -p
quiet "$wine" wineboot
quiet "$wine" cmd /c exit
"$@"
status=$?
exit $status
