# Shared by scripts/test and scripts/demo: packages, the Wine prefix and its server.
# shellcheck shell=bash

VALMORINE_PACKAGES="cmake make g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
wine wine64 googletest python3 openssl libssl-dev nginx xvfb xauth xdotool imagemagick clang clang-14
libclang-rt-14-dev lld-14 rsync osslsigncode"

valmorine_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# Installs the Debian packages that are missing (needs root or sudo), and any named here.
valmorine_install_packages() {
  local missing=()
  local package
  for package in $VALMORINE_PACKAGES "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

# Configures and builds the fuzz targets (fuzz/): clang 14 with its sanitizers and libFuzzer.
valmorine_build_fuzz() {
  local build=$1
  cmake -S "$(valmorine_root)/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null &&
    cmake --build "$build" -j "$(nproc)"
}

# Builds the fuzz targets, replays every seed and kept reproducer, and fuzzes each target a few
# seconds (the fuzz.* tests of the fuzz build).
valmorine_check_fuzz() {
  local build=$1
  valmorine_build_fuzz "$build" && ctest --test-dir "$build" -j "$(nproc)" --output-on-failure
}

valmorine_wine64() {
  if [ -x /usr/lib/wine/wine64 ]; then echo /usr/lib/wine/wine64; else command -v wine64 || command -v wine; fi
}

valmorine_wineserver() {
  if [ -x /usr/lib/wine/wineserver64 ]; then echo /usr/lib/wine/wineserver64;
  elif [ -x /usr/lib/wine/wineserver ]; then echo /usr/lib/wine/wineserver; else command -v wineserver; fi
}

# Starts a persistent wineserver for the prefix and makes sure the prefix exists.
# Wine's helper processes inherit the output pipes of the process that starts them, so CTest
# would wait for them forever unless the server and the prefix's services were started here,
# detached, before any test runs.
valmorine_start_wine() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES='winedbg.exe=d;mscoree=d;mshtml=d'
  unset DISPLAY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
  mkdir -p "$WINEPREFIX"
  # Fails harmlessly when a server of this prefix already runs (an earlier loop's).
  "$(valmorine_wineserver)" -p </dev/null >/dev/null 2>&1 || true
  "$(valmorine_wine64)" wineboot </dev/null >/dev/null 2>&1
  # Windows shows names that begin with a dot like any other; Wine hides them unless told.
  "$(valmorine_wine64)" reg add 'HKCU\Software\Wine' /v ShowDotFiles /d Y /f </dev/null >/dev/null 2>&1
  "$(valmorine_wineserver)" -w </dev/null >/dev/null 2>&1 &
  # wineboot returns before the prefix's services settle; a first trivial program waits for them.
  "$(valmorine_wine64)" cmd /c exit </dev/null >/dev/null 2>&1 || true
  valmorine_wait_desktop_closed
}

# The desktop that the start opened (explorer.exe /desktop) has no display driver, and every
# program that starts while it is open gets none either: its windows fail at once. It closes
# by itself a moment after its last program ends; the next program opens one on the display.
valmorine_wait_desktop_closed() {
  local tries=0 pid open
  while [ $tries -lt 200 ]; do
    open=
    for pid in $(pgrep -f 'explorer.exe /desktop'); do
      tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && open=1
    done
    [ -z "$open" ] && return 0
    sleep 0.1
    tries=$((tries + 1))
  done
}

valmorine_stop_wine() {
  [ -n "${WINEPREFIX:-}" ] && "$(valmorine_wineserver)" -k </dev/null >/dev/null 2>&1 || true
  [ -n "${VALMORINE_XVFB_PID:-}" ] && kill "$VALMORINE_XVFB_PID" 2>/dev/null || true
}

# Starts a private X server for the programs that open windows (the error box, the main
# window) and exports DISPLAY for them.
valmorine_start_display() {
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
  VALMORINE_XVFB_PID=$!
  local tries=0
  while [ ! -e "/tmp/.X11-unix/X$n" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  export DISPLAY=":$n"
}

# The benchmarks' programs: the native publishing tool (build/builder-linux), and the patcher
# with the named bench program in the test build.
valmorine_build_for_bench() {
  local root cores
  root=$(valmorine_root)
  cores=$(nproc)
  cmake -S "$root/tools/builder" -B "$root/build/builder-linux" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$root/build/builder-linux" -j "$cores" --target valmorine-builder >/dev/null
  (cd "$root" && cmake --preset test >/dev/null && cmake --build --preset test -j "$cores" --target ValmorinePatcher "$@" >/dev/null)
}

# A deliberate load for checking that the tests wait for events, never for times: twice as
# many busy loops as cores, and a writer that fills and syncs a 256 MiB file over and over in
# the given folder. valmorine_stop_load ends exactly these processes.
VALMORINE_LOAD_PIDS=()
valmorine_start_load() {
  local folder=$1 hogs=${2:-$(($(nproc) * 2))} i
  mkdir -p "$folder"
  for ((i = 0; i < hogs; i++)); do
    sh -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    VALMORINE_LOAD_PIDS+=($!)
  done
  sh -c 'while :; do dd if=/dev/zero of="$1/load.bin" bs=1M count=256 conv=fsync status=none; rm -f "$1/load.bin"; done' \
    sh "$folder" </dev/null >/dev/null 2>&1 &
  VALMORINE_LOAD_PIDS+=($!)
  echo "Load: $hogs busy loops and a disk writer in $folder (pids ${VALMORINE_LOAD_PIDS[*]})"
}

valmorine_stop_load() {
  local pid
  for pid in "${VALMORINE_LOAD_PIDS[@]}"; do
    # The writer's dd is its child: end it too, so that no write outlives the load.
    pkill -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  VALMORINE_LOAD_PIDS=()
}

# After a failed CTest run, the output of each failed test again, at the end: a run's log is
# often kept only by its tail, and there the cause of a failure must still be readable.
valmorine_print_failed_outputs() {
  local log=$1/Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  echo "== The output of each failed test (the last 80 lines of each):"
  awk '
    / Testing: / && !inside { inside = 1; n = 0; name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name) }
    inside { lines[++n] = $0 }
    inside && /" time elapsed: / {
      inside = 0
      failed = 0
      for (i = 1; i <= n; i++) if (lines[i] ~ /^Test (Failed|Timeout)/ || lines[i] ~ /^Exception:/) failed = 1
      if (failed) {
        print "---- " name
        first = n > 80 ? n - 79 : 1
        for (i = first; i <= n; i++) print lines[i]
      }
    }
  ' "$log"
}
