# Sourced by the scripts that run tests in a Wine prefix of their own (its path in $prefix):
# the environment of that prefix, and the start and stop of its Wine server away from CTest's
# output pipes (Wine's helpers would keep them open).
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d;mscoree=d;mshtml=d'
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
wine=$(valmorine_wine64)
server=$(valmorine_wineserver)

quiet() { "$@" </dev/null >/dev/null 2>&1; }
stop_server() {
  quiet "$server" -k
  quiet "$server" -w
}
