#!/usr/bin/env bash
# The patcher imports neither comctl32 nor uxtheme: the window mode loads them when it starts.
# Imported, they load in every run, and under Wine their loading starts the desktop process,
# a tenth of a second of every headless check.
set -euo pipefail
objdump=$1
patcher=$2
imports=$("$objdump" -p "$patcher" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || { echo "no import table read from $patcher" >&2; exit 1; }
if printf '%s\n' "$imports" | grep -qiE '^(comctl32|uxtheme)\.dll$'; then
  echo "$patcher imports a library only the window needs:" >&2
  printf '%s\n' "$imports" >&2
  exit 1
fi
