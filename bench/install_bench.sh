#!/usr/bin/env bash
# A fresh install of a large release, measured next to what it cannot avoid doing.
# Usage: bench/install_bench.sh [total MiB, default 1024] [files, default 2000]
#
# Publishes a release of about that size with the publishing tool, serves it with nginx on
# loopback, and measures in one run on this machine:
#   1. a fresh headless install by the real ValmorinePatcher.exe (wall time, peak memory);
#   2. curl fetching the same objects one after another over one connection;
#   3. sha256sum over the same files;
#   4. the phases of the same install, from bench_install_phases.exe.
# A fresh install reads every file three times by design: file after file after its download
# and before it is placed, then in the final comparison, which hashes on several threads. Under
# Wine, where CNG hashes at about sha256sum's speed on one core, the ratio
# install / (curl + sha256sum) should therefore stay between 2 and 3.
# VALMORINE_BENCH_PATCHER=<exe> measures that ValmorinePatcher.exe (another build's) in step 1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"
valmorine_install_packages curl time bc

total_mib=${1:-1024}
files=${2:-2000}
build=$root/build/test
work=$root/build/bench-install
builder=$root/build/builder-linux/valmorine-builder

valmorine_build_for_bench bench_install_phases

client=$work/client-$total_mib-$files
publication=$work/publication-$total_mib-$files
if [ ! -f "$publication/manifest.rpm" ]; then
  echo "Making a client of $total_mib MiB in $files files..."
  rm -rf "$client" "$publication"
  python3 bench/make_client.py "$client" "$total_mib" "$files"
  "$builder" release --client "$client" --publication "$publication" \
    --private-key tests/keys/test-private.pem --sequence 1 --release-id bench-1 --label Bench \
    --min-patcher-version 6 --allow-test-key-for-tests >/dev/null
fi

tests/doubles/nginx/serve.sh start "$work/nginx" "$publication"
port=$(cat "$work/nginx/port")
url="http://127.0.0.1:$port/"
valmorine_start_wine "$build/wineprefix"
trap 'tests/doubles/nginx/serve.sh stop "$work/nginx"; valmorine_stop_wine' EXIT

bytes=$(du -sb "$client" | cut -f1)
echo "Release: $(find "$client" -type f | wc -l) files, $bytes bytes; server $url"

sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true

# 1. The real patcher, fresh installation.
installation=$work/installation
rm -rf "$installation"; mkdir -p "$installation"
cp "${VALMORINE_BENCH_PATCHER:-$build/bin/ValmorinePatcher.exe}" "$installation/ValmorinePatcher.exe"
printf 'url=%s\ndevelopment=1\n' "$url" > "$installation/valmorine.ini"
/usr/bin/time -f '%e %M' -o "$work/patcher.time" \
  sh -c "cd '$installation' && '$build/wine-run' ValmorinePatcher.exe --update-only"
read -r patcher_s patcher_kib < "$work/patcher.time"
echo "patcher: $(cat "$installation/.valmorine/result.json")"

# 2. curl, the same objects one after another.
config=$work/curl.config
: > "$config"
for object in "$publication"/objects/*; do
  printf 'url = "%sobjects/%s"\noutput = "/dev/null"\n' "$url" "$(basename "$object")" >> "$config"
done
/usr/bin/time -f '%e' -o "$work/curl.time" curl -s -K "$config"
curl_s=$(cat "$work/curl.time")

# 3. sha256sum over the same files.
/usr/bin/time -f '%e' -o "$work/sha.time" sh -c "find '$client' -type f -print0 | xargs -0 sha256sum >/dev/null"
sha_s=$(cat "$work/sha.time")

# 4. The phases of the same install.
phases=$work/installation-phases
rm -rf "$phases"; mkdir -p "$phases"
phases_report=$("$build/wine-run" "$build/bin/bench_install_phases.exe" "$url" "Z:$phases")
rm -rf "$installation" "$phases"

echo
printf 'fresh install (patcher)   %8.2f s   peak memory %6.1f MiB (the whole Wine process)\n' "$patcher_s" \
  "$(echo "$patcher_kib / 1024" | bc -l)"
printf 'curl, objects in a row    %8.2f s\n' "$curl_s"
printf 'sha256sum, same files     %8.2f s\n' "$sha_s"
printf 'ratio install / (curl + sha256sum) = %.2f\n' "$(echo "$patcher_s / ($curl_s + $sha_s)" | bc -l)"
echo
echo "Phases of the same install (bench_install_phases):"
echo "$phases_report" | sed 's/^/  /'
