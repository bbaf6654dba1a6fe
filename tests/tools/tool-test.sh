# Shared by the recipe tests of this folder (source it): the Linux tool's check, a work folder
# removed at the end (after the test's own `on_exit`, when it defines one), and `fail`.
# shellcheck shell=bash
tool_test_start() {
  local linux_tool=$1
  if [ ! -x "$linux_tool" ]; then
    echo "Linux build of the tool missing: $linux_tool (scripts/test builds it)" >&2
    exit 1
  fi
  work=$(mktemp -d)
  trap 'if declare -F on_exit >/dev/null; then on_exit; fi; rm -rf "$work"' EXIT
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
