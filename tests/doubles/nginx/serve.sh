#!/bin/sh
# Starts or stops the tests' nginx: serve.sh start <state-folder> <root> [port [rate]] | stop <state-folder>
# Without a port, a free one is chosen. The port is written to <state-folder>/port. A rate (nginx's
# limit_rate, e.g. 3m) slows each answer down, so that the demo's progress can be watched.
set -eu
command=$1
dir=$2
here=$(cd "$(dirname "$0")" && pwd)
nginx=$(command -v nginx || echo /usr/sbin/nginx)

case "$command" in
stop)
    [ -f "$dir/nginx.pid" ] && "$nginx" -p "$dir" -c "$dir/nginx.conf" -s stop 2>/dev/null || true
    rm -f "$dir/port"
    ;;
start)
    root=$3
    port=${4:-}
    rate=${5:-0}
    if [ -f "$dir/nginx.pid" ]; then "$nginx" -p "$dir" -c "$dir/nginx.conf" -s stop 2>/dev/null || true; sleep 0.2; fi
    mkdir -p "$dir/temp" "$root"
    if [ -z "$port" ]; then
        port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    fi
    sed -e "s|@DIR@|$dir|g" -e "s|@ROOT@|$root|g" -e "s|@PORT@|$port|g" -e "s|@RATE@|$rate|g" "$here/nginx.conf.in" > "$dir/nginx.conf"
    : > "$dir/access.log"
    "$nginx" -p "$dir" -c "$dir/nginx.conf"
    echo "$port" > "$dir/port"
    ;;
*)
    echo "usage: serve.sh start <state-folder> <root> [port [rate]] | stop <state-folder>" >&2
    exit 64
    ;;
esac
