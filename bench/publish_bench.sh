#!/usr/bin/env bash
# The publishing tool on a large client, measured next to sha256sum over the same files.
# Usage: bench/publish_bench.sh [total MiB, default 1024] [files, default 2000] [git revision]
#
# Builds the native Linux tool, makes a client of about that size (random bytes, so nothing
# compresses or deduplicates), and measures in one run, interleaved, medians of three rounds:
#   1. sha256sum over every client file (the floor for reading and hashing them once);
#   2. a first publication into an empty folder (every object written and flushed);
#   3. a republication of the unchanged client into the same folder (every object in place).
# With a git revision, the tool of that revision is built too and measured the same way, for
# a before/after comparison. The client stays in the page cache (it is read once first), so
# the figures compare the work of each program, not the disk's reading speed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"
root=$(valmorine_root)
cd "$root"

total_mib=${1:-1024}
files=${2:-2000}
base=${3:-}
work=$root/build/bench-publish
jobs=$(nproc)
key=$root/tests/keys/test-private.pem

# RelWithDebInfo (-O2) for both: older revisions do not build in Release with g++ 12.
build_tool() {  # build_tool SOURCE-FOLDER BUILD-FOLDER
  cmake -S "$1/tools/builder" -B "$2" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$2" -j "$jobs" --target valmorine-builder >/dev/null
}

build_tool "$root" "$work/tool-current"
tools=("current:$work/tool-current/valmorine-builder")
if [ -n "$base" ]; then
  rm -rf "$work/source-$base"; mkdir -p "$work/source-$base"
  git archive "$base" | tar -x -C "$work/source-$base"
  build_tool "$work/source-$base" "$work/tool-$base"
  tools+=("$base:$work/tool-$base/valmorine-builder")
fi

client=$work/client-$total_mib-$files
if [ ! -d "$client" ]; then
  echo "Making a client of $total_mib MiB in $files files..."
  python3 - "$client" "$total_mib" "$files" <<'PY'
import os, random, sys
folder, total, count = sys.argv[1], int(sys.argv[2]) * 1048576, int(sys.argv[3])
random.seed(7)
weights = [random.uniform(0.2, 1.8) for _ in range(count)]
scale = total / sum(weights)
os.makedirs(folder, exist_ok=True)
open(os.path.join(folder, "metin2client.exe"), "wb").write(b"bench client")
for i, weight in enumerate(weights):
    path = os.path.join(folder, "data", f"pack{i // 100:02d}", f"file{i:05d}.bin")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(os.urandom(int(weight * scale)))
PY
fi
echo "Client: $(find "$client" -type f | wc -l) files, $(du -sb "$client" | cut -f1) bytes"

seconds() {  # seconds COMMAND...: wall time of the command, after the disk has settled
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
hash_all() { find "$client" -type f -print0 | sort -z | xargs -0 sha256sum >/dev/null; }
publish() {  # publish TOOL FOLDER SEQUENCE
  # The test key needs its option in the tools that know it (older ones accept it silently).
  local test_key=()
  if "$1" --help 2>&1 | grep -q -- --allow-test-key-for-tests; then test_key=(--allow-test-key-for-tests); fi
  "$1" release --client "$client" --publication "$2" --private-key "$key" --sequence "$3" \
    --release-id "bench-$3" --label Bench --min-patcher-version 6 "${test_key[@]}"
}
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }

hash_all  # into the page cache
declare -A first again
hashes=()
for round in 1 2 3; do
  hashes+=("$(seconds hash_all)")
  for entry in "${tools[@]}"; do
    name=${entry%%:*} tool=${entry#*:}
    publication=$work/publication-$name
    rm -rf "$publication"; sync
    first[$name]+="$(seconds publish "$tool" "$publication" 1) "
    again[$name]+="$(seconds publish "$tool" "$publication" 2) "
  done
done
rm -rf "$work"/publication-*

hash=$(median "${hashes[@]}")
printf 'sha256sum over the client:   %6.2f s\n' "$hash"
for entry in "${tools[@]}"; do
  name=${entry%%:*}
  # shellcheck disable=SC2086
  f=$(median ${first[$name]}) a=$(median ${again[$name]})
  printf '%-12s first publication %6.2f s (%.2f x sha256sum), unchanged republication %6.2f s (%.2f x)\n' \
    "$name" "$f" "$(echo "$f / $hash" | bc -l)" "$a" "$(echo "$a / $hash" | bc -l)"
done
