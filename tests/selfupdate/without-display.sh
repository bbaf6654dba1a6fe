#!/usr/bin/env bash
# without-display.sh <prefix> <wine-run> <program> <installation>: the two halves of a hand-over
# that starts in a session without a display. A Wine prefix of its own is made once; its Wine
# server runs first without DISPLAY (so no process of it, the new patcher included, can open a
# window) for the first half, then on the tests' X display for the second. The halves share the
# installation folder (a Unix path), which the first leaves and the second reads.
set -u
prefix=$1
wine_run=$2
program=$3
installation=$4
source "$(dirname "${BASH_SOURCE[0]}")/../support/own-prefix.sh"
export VALMORINE_DISPLAY_LESS_INSTALLATION=$installation

if [ -z "${DISPLAY:-}" ]; then
  echo "without-display: no X display (run the tests through scripts/test)" >&2
  exit 1
fi
display=$DISPLAY

stop_server
trap stop_server EXIT

exec 9>"$prefix.lock"
flock 9
if [ ! -e "$prefix/.valmorine-ready" ]; then
  rm -rf "$prefix"
  mkdir -p "$prefix"
  (
    unset DISPLAY
    quiet "$server" -p
    quiet "$wine" wineboot
    quiet "$wine" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f
    stop_server
  )
  touch "$prefix/.valmorine-ready"
fi
rm -rf "$installation"

(
  unset DISPLAY
  quiet "$server" -p
  quiet "$wine" wineboot
  "$wine_run" "$program" --gtest_filter='WithoutDisplay.AHandOverCompletes'
) || exit 1
stop_server

export DISPLAY=$display
quiet "$server" -p
quiet "$wine" wineboot
quiet "$wine" cmd /c exit
"$wine_run" "$program" --gtest_filter='WithoutDisplay.ThenAWindowShowsTheNewVersionAndTheOutcome'
status=$?
rm -rf "$installation"
exit $status
