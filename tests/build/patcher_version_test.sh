#!/usr/bin/env bash
# The version of cmake/patcher_version.cmake reaches an existing build folder at its next
# configure, and a -D override stays until given again. Runs on a copy of the file in a small
# project without compilers.
set -euo pipefail
source_file=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project/cmake"
cp "$source_file" "$work/project/cmake/patcher_version.cmake"
cat > "$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(version_check NONE)
include(cmake/patcher_version.cmake)
message(STATUS "patcher version: ${VALMORINE_PATCHER_VERSION}")
CMAKE

configured() {
  cmake -S "$work/project" -B "$work/build" "$@" | sed -n 's/^-- patcher version: //p'
}
expect() {
  local wanted=$1 got=$2 what=$3
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: $what: version $got, expected $wanted" >&2
    exit 1
  fi
  echo "ok: $what: $got"
}
set_file_version() {
  sed -i "s/^set(_valmorine_version_in_file [0-9]*)/set(_valmorine_version_in_file $1)/" \
    "$work/project/cmake/patcher_version.cmake"
}

file_version=$(sed -n 's/^set(_valmorine_version_in_file \([0-9]*\))/\1/p' "$source_file")
expect "$file_version" "$(configured)" "a fresh build folder"
set_file_version 41
expect 41 "$(configured)" "the file raised, same build folder"
expect 57 "$(configured -DVALMORINE_PATCHER_VERSION=57)" "an override"
expect 57 "$(configured)" "the override at the next configure"
set_file_version 42
expect 57 "$(configured)" "the override after the file changed"

# A folder configured before the file's value was remembered in the cache.
rm -rf "$work/build"
cmake -S "$work/project" -B "$work/build" >/dev/null
sed -i '/^VALMORINE_PATCHER_VERSION_FROM_FILE/d' "$work/build/CMakeCache.txt"
sed -i 's/^VALMORINE_PATCHER_VERSION:STRING=.*/VALMORINE_PATCHER_VERSION:STRING=6/' "$work/build/CMakeCache.txt"
expect 42 "$(configured)" "an older build folder holding the old default"
