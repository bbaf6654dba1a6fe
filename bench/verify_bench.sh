#!/usr/bin/env bash
# Checking an intact installation, measured next to sha256sum over the same files and next to
# the floor the platform sets for it.
# Usage: bench/verify_bench.sh [total MiB, default 1024] [files, default 2000] [rounds, default 3]
#                              [layout: one-large (default) or similar]
#
# Publishes a release of about that size with the publishing tool (one-large: one file of a
# quarter of it, the rest in files of varied sizes; similar: files of similar sizes, within
# a fifth of the mean), lays out an intact installation of it with its installed state,
# serves the publication with nginx on loopback, warms the page cache, and measures in one
# run on this machine, interleaved, medians of the rounds:
#   1. the real ValmorinePatcher.exe --update-only with nothing to do (process start, the
#      manifest fetched and verified, the whole installation compared);
#   2. sha256sum over the same files in one process;
#   3. sha256sum in as many processes as cores, largest files handed out first;
# then bench_verify_check.exe: the floor (CNG alone over as many bytes in memory, on the
# comparison's threads, and the largest file alone), the comparison alone on those threads,
# one file at a time (as on a spinning disk) and on one thread.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"
valmorine_install_packages time bc

total_mib=${1:-1024}
files=${2:-2000}
rounds=${3:-3}
layout=${4:-one-large}
case "$layout" in one-large|similar) ;; *) echo "layout: one-large or similar" >&2; exit 64 ;; esac
build=$root/build/test
work=$root/build/bench-verify
builder=$root/build/builder-linux/valmorine-builder
cores=$(nproc)

valmorine_build_for_bench bench_verify_check

client=$work/client-$layout-$total_mib-$files
publication=$work/publication-$layout-$total_mib-$files
if [ ! -f "$publication/manifest.rpm" ]; then
  echo "Making a client of $total_mib MiB in $files files, layout $layout..."
  rm -rf "$client" "$publication"
  python3 - "$client" "$total_mib" "$files" "$layout" <<'PY'
import os, random, sys
folder, total, count, layout = sys.argv[1], int(sys.argv[2]) * 1048576, int(sys.argv[3]), sys.argv[4]
random.seed(12)
if layout == "similar":
    weights = [random.uniform(0.8, 1.2) for _ in range(count)]
    sizes = [int(weight * total / sum(weights)) for weight in weights]
else:
    large = total // 4
    weights = [random.uniform(0.2, 1.8) for _ in range(count - 1)]
    scale = (total - large) / sum(weights)
    sizes = [int(weight * scale) for weight in weights]
    sizes.insert(count // 2, large)  # in the middle of the manifest, not first
for i, size in enumerate(sizes):
    path = os.path.join(folder, "data", f"pack{i // 100:02d}", f"file{i:05d}.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            out.write(os.urandom(min(left, 1 << 20)))
            left -= min(left, 1 << 20)
PY
  "$builder" release --client "$client" --publication "$publication" \
    --private-key tests/keys/test-private.pem --sequence 1 --release-id bench-1 --label Bench \
    --min-patcher-version 6 --allow-test-key-for-tests >/dev/null
fi

# An intact installation of that release: the client's files (hard links: the same pages
# in the cache), the patcher, its configuration and the signed installed state.
installation=$work/installation
rm -rf "$installation"
mkdir -p "$installation/.valmorine"
cp -al "$client/." "$installation/"
# Stripped, as a release build is: under Wine the test build's 29 MB of debug sections count
# in the process's peak memory, by 5 to 26 MiB as the code's layout alone moved them.
x86_64-w64-mingw32-strip -o "$installation/ValmorinePatcher.exe" "$build/bin/ValmorinePatcher.exe"
python3 - "$publication" "$installation/.valmorine/installed.rpm" <<'PY'
import sys
publication, target = sys.argv[1], sys.argv[2]
signature = open(f"{publication}/manifest.sig", "rb").read()
manifest = open(f"{publication}/manifest.rpm", "rb").read()
open(target, "wb").write(signature.hex().encode() + b"\n" + manifest)
PY

tests/doubles/nginx/serve.sh start "$work/nginx" "$publication"
port=$(cat "$work/nginx/port")
printf 'url=http://127.0.0.1:%s/\ndevelopment=1\n' "$port" > "$installation/valmorine.ini"
valmorine_start_wine "$build/wineprefix"
trap 'tests/doubles/nginx/serve.sh stop "$work/nginx"; valmorine_stop_wine' EXIT

bytes=$(du -sbL "$client" | cut -f1)
count=$(find "$client" -type f | wc -l)
# sed reads to the end: head would leave sort to die of a broken pipe, which pipefail reports.
largest=$(find "$client" -type f -printf '%s\n' | sort -rn | sed -n 1p)
echo "Release: $count files, $bytes bytes, largest $largest bytes; $cores cores; server port $port"

# Files by size, largest first, for the sha256sum runs.
by_size=$work/by-size
find "$client" -type f -printf '%s\t%p\0' | sort -z -rn | cut -z -f2- > "$by_size"
cat "$by_size" | xargs -0 cat > /dev/null  # the page cache warm for every run

patcher_run() {
  rm -f "$installation/.valmorine/result.json" "$installation/.valmorine/operation-error.txt"
  /usr/bin/time -f '%e %M' -o "$work/patcher.time" \
    sh -c "cd '$installation' && '$build/wine-run' ValmorinePatcher.exe --update-only"
  if ! grep -q '"transferred":0,' "$installation/.valmorine/result.json" 2>/dev/null; then
    echo "the patcher did not find the installation intact:" >&2
    cat "$installation/.valmorine/result.json" "$installation/.valmorine/operation-error.txt" >&2 2>/dev/null || true
    exit 1
  fi
}
timed() {  # timed <file> <command...>: wall seconds into the file
  /usr/bin/time -f '%e' -o "$1" "${@:2}"
}

patcher_run  # Wine and the prefix warm too
patcher_times=() one_times=() all_times=() patcher_kib=0
for round in $(seq "$rounds"); do
  patcher_run
  read -r seconds kib < "$work/patcher.time"
  patcher_times+=("$seconds")
  [ "$kib" -gt "$patcher_kib" ] && patcher_kib=$kib
  timed "$work/one.time" sh -c "xargs -0 sha256sum < '$by_size' > /dev/null"
  one_times+=("$(cat "$work/one.time")")
  timed "$work/all.time" sh -c "xargs -0 -P $cores -n 16 sha256sum < '$by_size' > /dev/null"
  all_times+=("$(cat "$work/all.time")")
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
patcher_s=$(median "${patcher_times[@]}")
one_s=$(median "${one_times[@]}")
all_s=$(median "${all_times[@]}")

check_report=$("$build/wine-run" "$build/bin/bench_verify_check.exe" "Z:$installation" "$rounds")
floor_s=$(echo "$check_report" | awk '/^floor: CNG in memory/ { print $(NF-5) }')

echo
printf 'patcher --update-only, nothing to do  %6.2f s   (rounds: %s)   peak memory %.1f MiB (the whole Wine process)\n' \
  "$patcher_s" "${patcher_times[*]}" "$(echo "$patcher_kib / 1024" | bc -l)"
printf 'sha256sum, one process                %6.2f s   (rounds: %s)\n' "$one_s" "${one_times[*]}"
printf 'sha256sum, %2d processes               %6.2f s   (rounds: %s)\n' "$cores" "$all_s" "${all_times[*]}"
printf 'ratio patcher / sha256sum one process  = %.2f\n' "$(echo "$patcher_s / $one_s" | bc -l)"
printf 'ratio patcher / sha256sum %d processes = %.2f\n' "$cores" "$(echo "$patcher_s / $all_s" | bc -l)"
printf 'ratio patcher / the floor (below)       = %.2f\n' "$(echo "$patcher_s / $floor_s" | bc -l)"
echo
echo "The comparison alone (bench_verify_check):"
echo "$check_report" | sed 's/^/  /'
