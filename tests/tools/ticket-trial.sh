#!/usr/bin/env bash
# The local ticket recipe of docs/game-client.md (section 9): the example client published with
# placeholder start-up files, the configuration in development mode with tickets required and
# the authentication service on the loopback, the example ticket service answering, and the
# start-up validation run: the ticket the service printed is the one the patcher handed to the
# game (its SHA-256 in the session record).
# Usage: ticket-trial.sh LINUX_TOOL WINE_RUN PATCHER_EXE EXAMPLE_CLIENT_EXE SOURCE_DIR
set -euo pipefail
linux_tool=$1 wine_run=$2 patcher=$3 example_client=$4 source=$5
source "$(dirname "$0")/tool-test.sh"
tool_test_start "$linux_tool"
serve=$source/tests/doubles/nginx/serve.sh
on_exit() {
  "$serve" stop "$work/nginx"
  [ -n "${service:-}" ] && kill "$service" 2>/dev/null || true
}

mkdir -p "$work/client/pack" "$work/game"
cp "$example_client" "$work/client/metin2client.exe"
for name in python22.dll granny2.dll speedtreert.dll devil.dll mss32.dll pack/index; do
  printf 'placeholder %s\n' "$name" >"$work/client/$name"
done
"$linux_tool" release --client "$work/client" --publication "$work/pub" \
  --private-key "$source/tests/keys/test-private.pem" --sequence 1 --release-id r1 --label R1 \
  --min-patcher-version 1 --allow-test-key-for-tests >/dev/null
"$serve" start "$work/nginx" "$work/pub"

python3 "$source/examples/ticket-service/ticket_service.py" --port 0 --port-file "$work/ticket-port" --once \
  >"$work/tickets.txt" &
service=$!
while [ ! -s "$work/ticket-port" ]; do
  kill -0 "$service" 2>/dev/null || fail "the ticket service did not start"
  sleep 0.1
done

cp "$patcher" "$work/game/ValmorinePatcher.exe"
"$linux_tool" export-config --output "$work/game/valmorine.ini" --url "http://127.0.0.1:$(cat "$work/nginx/port")/" \
  --development 1 --server-authorization 1 --auth-host 127.0.0.1 --auth-port "$(cat "$work/ticket-port")" >/dev/null
status=0
(cd "$work/game" && "$wine_run" ValmorinePatcher.exe --validate-game-startup >/dev/null 2>&1) || status=$?
[ "$status" = 0 ] || fail "the start-up validation ended with $status: $(cat "$work/game/.valmorine/operation-error.txt" 2>/dev/null)"
wait "$service"
service=
digest=$(sed -n 's/.*: sha256 //p' "$work/tickets.txt")
[ -n "$digest" ] || fail "the ticket service issued no ticket: $(cat "$work/tickets.txt")"
expected="Ticket serveur obtenu ; empreinte SHA-256 : $digest"
[ "$(cat "$work/game/.valmorine/launch-status.txt")" = "$expected" ] ||
  fail "launch-status.txt: $(cat "$work/game/.valmorine/launch-status.txt"), expected $expected"
grep -q "ticket for 'example-account', release 1" "$work/tickets.txt" || fail "the request: $(cat "$work/tickets.txt")"
echo "ok: the start-up validation obtained the local service's ticket and handed it to the game"
