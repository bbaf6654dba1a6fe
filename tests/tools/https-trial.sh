#!/usr/bin/env bash
# The operator guide's HTTPS trial (section 6): a local certificate authority made with openssl,
# a certificate for localhost that it signs, nginx serving the publication over TLS with it, the
# authority added to the Wine prefix with the small program the guide compiles, and the real
# patcher in its public mode (no development mode) installing the release from
# https://localhost. The same update is refused before the authority is trusted, so the step
# that trusts it is shown to be what makes the recipe work.
# The authority is made afresh at each run and stays trusted in the build's prefix (a test
# prefix; nothing is added to the host's stores).
# Usage: https-trial.sh LINUX_TOOL WINE_RUN PATCHER_EXE SOURCE_DIR
set -euo pipefail
linux_tool=$1 wine_run=$2 patcher=$3 source=$4
source "$(dirname "$0")/tool-test.sh"
tool_test_start "$linux_tool"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
on_exit() { [ -f "$work/local/nginx.pid" ] && "$nginx" -p "$work/local" -c "$work/local/nginx.conf" -s stop 2>/dev/null || true; }
key=$source/tests/keys/test-private.pem

mkdir -p "$work/client/pack" "$work/game" "$work/local/logs" "$work/local/tls"
printf 'engine' >"$work/client/metin2client.exe"
head -c 300000 /dev/urandom >"$work/client/pack/Index"
"$linux_tool" release --client "$work/client" --publication "$work/pub" --private-key "$key" \
  --sequence 1 --release-id r1 --label R1 --min-patcher-version 1 --allow-test-key-for-tests >/dev/null 2>&1

# The recipe's authority and certificate, command for command.
(
  cd "$work/local/tls"
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 -keyout ca.key -out ca.crt \
    -subj "/CN=Valmorine local trial CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
  openssl req -new -newkey rsa:2048 -nodes -sha256 -keyout server.key -out server.csr -subj "/CN=localhost"
  printf '%s\n' 'basicConstraints=critical,CA:FALSE' 'keyUsage=critical,digitalSignature,keyEncipherment' \
    'extendedKeyUsage=serverAuth' 'subjectAltName=DNS:localhost' >server.ext
  openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -sha256 -days 30 \
    -extfile server.ext -out server.crt
) >/dev/null 2>&1

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# As root, nginx's workers would otherwise run as nobody, who cannot read the test's folder.
user_line=
if [ "$(id -u)" = 0 ]; then user_line='user root root;'; fi
here=$work/local
cat >"$here/nginx.conf" <<CONF
daemon on;
$user_line
pid $here/nginx.pid;
error_log $here/logs/error.log;
events {}
http {
    access_log $here/logs/access.log;
    client_body_temp_path $here/logs;
    proxy_temp_path $here/logs;
    fastcgi_temp_path $here/logs;
    uwsgi_temp_path $here/logs;
    scgi_temp_path $here/logs;
    types { }
    default_type application/octet-stream;
    gzip off;
    server {
        listen 127.0.0.1:$port ssl;
        ssl_certificate $here/tls/server.crt;
        ssl_certificate_key $here/tls/server.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        root $work/pub;
        location ~ "^/(manifest\\.rpm|manifest\\.sig|next\\.rpm|next\\.sig|self\\.rpm|self\\.sig|launcher\\.txt|objects/[0-9a-f]{64}|blocks/[0-9a-f]{64})\$" {
            try_files \$uri =404;
        }
        location / { return 404; }
    }
}
CONF
"$nginx" -e "$here/logs/error.log" -p "$here" -c "$here/nginx.conf"
curl -sf --cacert "$here/tls/ca.crt" -o /dev/null "https://localhost:$port/manifest.rpm" ||
  fail "nginx does not serve the publication over TLS with the authority's certificate"
# Only what a patcher fetches is served: not the tool's own files, nor a run's leftovers.
printf 'half' >"$work/pub/manifest.rpm.next"
for path in manifest.rpm.next builder.lock releases/1.rpm objects/; do
  code=$(curl -s --cacert "$here/tls/ca.crt" -o /dev/null -w '%{http_code}' "https://localhost:$port/$path")
  [ "$code" = 404 ] || fail "$path is served ($code)"
done
rm "$work/pub/manifest.rpm.next"
echo "ok: nginx serves the publication over TLS, and nothing else"

cp "$patcher" "$work/game/ValmorinePatcher.exe"
"$linux_tool" export-config --output "$work/game/valmorine.ini" --url "https://localhost:$port/" >/dev/null
grep -qx 'development=0' "$work/game/valmorine.ini" || fail "the exported configuration is not the public mode"
update() {
  local status=0
  (cd "$work/game" && "$wine_run" ValmorinePatcher.exe --update-only >/dev/null 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "$status $(cat "$work/game/.valmorine/result.json")"
  else
    echo "$status $(cat "$work/game/.valmorine/operation-error.txt" 2>/dev/null)"
  fi
}

outcome=$(update)
case "$outcome" in "1 Erreur HTTPS/TLS: "*) ;; *) fail "before the authority is trusted: $outcome" ;; esac
echo "ok: before the authority is trusted the patcher refuses the server: $outcome"

# The guide's program that adds the authority to the prefix, compiled as the guide says.
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -municode "$source/tests/doubles/trust_test_ca.cpp" -lcrypt32 \
  -o "$work/local/trust-ca.exe"
"$wine_run" "$work/local/trust-ca.exe" "Z:$work/local/tls/ca.crt" >/dev/null 2>&1 ||
  fail "the authority could not be added to the prefix"
outcome=$(update)
case "$outcome" in '0 {"sequence":1,'*) ;; *) fail "after the authority is trusted: $outcome" ;; esac
cmp "$work/client/pack/Index" "$work/game/pack/Index" || fail "the installed file differs from the published one"
echo "ok: the patcher in its public mode installs the release over TLS from the local authority"
