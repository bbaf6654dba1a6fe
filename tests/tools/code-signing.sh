#!/usr/bin/env bash
# The code-signing recipe of the README: a test certificate authority and a code-signing
# certificate made here, the patcher signed with osslsigncode and verified, the signed file
# published with `self` (its size and digest, and the version and key read from its
# resources), and the signed patcher run.
# Usage: code-signing.sh LINUX_TOOL WINE_RUN PATCHER_EXE SOURCE_DIR
set -euo pipefail
linux_tool=$1 wine_run=$2 patcher=$3 source=$4
source "$(dirname "$0")/tool-test.sh"
tool_test_start "$linux_tool"
cd "$work"

# A certificate authority and a code-signing certificate it issued (test only: a real one comes
# from a certificate authority that Windows trusts).
openssl req -x509 -newkey rsa:3072 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Valmorine Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey rsa:3072 -nodes -keyout signer.key -out signer.csr -subj "/CN=Valmorine Test Signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext \
  -out signer.pem 2>/dev/null

# The recipe.
osslsigncode sign -certs signer.pem -key signer.key -h sha256 -n "Valmorine Patcher" \
  -i https://www.example.org/ -in "$patcher" -out ValmorinePatcher.exe >/dev/null
osslsigncode verify -in ValmorinePatcher.exe -CAfile ca.pem >verify.txt 2>&1 ||
  { cat verify.txt >&2; fail "osslsigncode verify"; }
grep -q '^Signature verification: ok' verify.txt || { cat verify.txt >&2; fail "no verified signature"; }
# What the README says "ok" looks like, offline (no time stamp).
[ "$(tail -1 verify.txt)" = Succeeded ] || { cat verify.txt >&2; fail "the verification does not end with Succeeded"; }
grep -q '^Timestamp is not available' verify.txt || { cat verify.txt >&2; fail "an offline signature with a time stamp?"; }
echo "ok: signed and verified"
cmp -s "$patcher" ValmorinePatcher.exe && fail "the signed file is the unsigned one"

# `self` reads the version and the trusted key from the signed file's resources and describes
# the signed bytes. It joins a publication that holds a release.
mkdir -p client
printf 'client\n' >client/metin2client.exe
for folder in publication unsigned; do
  "$linux_tool" release --client client --publication "$folder" --private-key "$source/tests/keys/test-private.pem" \
    --sequence 1 --release-id r1 --label R1 --min-patcher-version 1 --allow-test-key-for-tests >/dev/null
done
"$linux_tool" self --executable ValmorinePatcher.exe --publication publication \
  --private-key "$source/tests/keys/test-private.pem" --allow-test-key-for-tests >/dev/null
IFS=$'\t' read -r kind version min_version size digest < <(sed -n 2p publication/self.rpm)
[ "$kind" = SELF ] || fail "self.rpm line 2: $kind"
[ "$size" = "$(stat -c %s ValmorinePatcher.exe)" ] || fail "size $size is not the signed file's"
[ "$digest" = "$(sha256sum ValmorinePatcher.exe | cut -d' ' -f1)" ] || fail "digest is not the signed file's"
unsigned_version=$("$linux_tool" self --executable "$patcher" --publication unsigned \
  --private-key "$source/tests/keys/test-private.pem" --allow-test-key-for-tests >/dev/null &&
  sed -n 2p unsigned/self.rpm | cut -f2)
[ "$version" = "$unsigned_version" ] || fail "version $version, unsigned $unsigned_version"
echo "ok: self publishes the signed file (version $version, $size bytes)"

# The signed patcher runs: a headless update against a port where nothing listens fails as the
# unsigned one does.
mkdir game
cp ValmorinePatcher.exe game/
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'url=http://127.0.0.1:%s/\ndevelopment=1\n' "$port" >game/valmorine.ini
status=0
(cd game && "$wine_run" ValmorinePatcher.exe --update-only >/dev/null 2>&1) || status=$?
[ "$status" = 1 ] || fail "the signed patcher ended with $status"
[ "$(cat game/.valmorine/operation-error.txt)" = "Erreur HTTPS/TLS: 12029" ] ||
  fail "the signed patcher: $(cat game/.valmorine/operation-error.txt)"
echo "ok: the signed patcher runs"
