#!/usr/bin/env bash
# The remote publication recipe (scripts/publish-rsync) against a local rsync target that nginx
# serves, while the real patcher updates from it: every update run either installs a whole
# release or fails with the documented transient signature refusal, never on a missing object.
# A plain copy that lands the manifests before their objects is shown to break updates, so the
# test would see a recipe that did the same.
# Usage: remote-copy.sh LINUX_TOOL WINE_RUN PATCHER_EXE SOURCE_DIR
set -euo pipefail
linux_tool=$1 wine_run=$2 patcher=$3 source=$4
source "$(dirname "$0")/tool-test.sh"
tool_test_start "$linux_tool"
serve=$source/tests/doubles/nginx/serve.sh
on_exit() { "$serve" stop "$work/nginx"; }
key=$source/tests/keys/test-private.pem
public_key_file=$source/tests/keys/test-public.hex
export VALMORINE_BUILDER=$linux_tool

publish() {
  "$linux_tool" release --client "$work/client" --publication "$work/local" --private-key "$key" \
    --sequence "$1" --release-id "r$1" --label "R$1" --min-patcher-version 1 --allow-test-key-for-tests "${@:2}" >/dev/null
}
# One headless update; prints "<exit code> <result or error>".
update() {
  local status=0
  (cd "$work/game" && "$wine_run" ValmorinePatcher.exe --update-only >/dev/null 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    echo "$status $(cat "$work/game/.valmorine/result.json")"
  else
    echo "$status $(cat "$work/game/.valmorine/operation-error.txt" 2>/dev/null)"
  fi
}
# The signed state: the signature's line, then the manifest (its second line is the RELEASE line).
installed_sequence() { sed -n 3p "$work/game/.valmorine/installed.rpm" | cut -f2; }

mkdir -p "$work/client/data" "$work/remote" "$work/game"
printf 'engine' >"$work/client/metin2client.exe"
head -c 2000000 /dev/urandom >"$work/client/data/a.bin"
publish 1
"$serve" start "$work/nginx" "$work/remote"
port=$(cat "$work/nginx/port")
"$source/scripts/publish-rsync" "$work/local" "$work/remote" "$public_key_file" >/dev/null
cp "$patcher" "$work/game/ValmorinePatcher.exe"
printf 'url=http://127.0.0.1:%s/\ndevelopment=1\n' "$port" >"$work/game/valmorine.ini"
outcome=$(update)
case "$outcome" in '0 {"sequence":1,'*) ;; *) fail "first install: $outcome" ;; esac
echo "ok: release 1 copied and installed"

# A plain copy (rsync -a of the folder copies manifest.* before objects/) cut off after the
# manifests: every player's update then fails on a missing object.
head -c 3000000 /dev/urandom >"$work/client/data/b.bin"
publish 2
cp "$work/local/manifest.sig" "$work/local/manifest.rpm" "$work/remote/"
outcome=$(update)
case "$outcome" in "1 Objet indisponible ou statut HTTP invalide") ;; *) fail "manifests before objects: $outcome" ;; esac
[ "$(installed_sequence)" = 1 ] || fail "the failed update changed the installation"
echo "ok: manifests copied before their objects break the update"
"$source/scripts/publish-rsync" "$work/local" "$work/remote" "$public_key_file" >/dev/null
outcome=$(update)
case "$outcome" in '0 {"sequence":2,'*) ;; *) fail "after the recipe: $outcome" ;; esac
echo "ok: the recipe completes the copy"

# Release 3 copied slowly by the recipe while patchers update one after another.
head -c 4000000 /dev/urandom >"$work/client/data/a.bin"
head -c 1000000 /dev/urandom >"$work/client/data/c.bin"
publish 3
: >"$work/outcomes"
(
  while [ ! -f "$work/copied" ]; do update >>"$work/outcomes"; done
  update >>"$work/outcomes"
) &
updates=$!
"$source/scripts/publish-rsync" "$work/local" "$work/remote" "$public_key_file" --bwlimit=2000 >/dev/null
touch "$work/copied"
wait "$updates"
while read -r line; do
  case "$line" in
    '0 {"sequence":2,'* | '0 {"sequence":3,'* | "1 Signature du manifeste invalide") echo "ok: during the copy: $line" ;;
    *) fail "an update during the copy: $line" ;;
  esac
done <"$work/outcomes"
[ "$(installed_sequence)" = 3 ] || fail "release 3 not installed after the copy: $(tail -1 "$work/outcomes")"
"$linux_tool" verify --publication "$work/remote" --public-key-file "$public_key_file" >/dev/null
echo "ok: release 3 installed after the copy; the remote folder verifies"

# Removing what prune removed: the dry run names it and changes nothing; the copy with --prune
# then removes the same objects and the kept manifests of releases/ that prune dropped.
"$linux_tool" prune --publication "$work/local" --public-key-file "$public_key_file" >/dev/null
[ ! -f "$work/local/releases/1.rpm" ] || fail "prune kept the manifest of release 1"
[ -f "$work/remote/releases/1.rpm" ] || fail "the remote folder lacks the history it was given"
remote_files() { (cd "$work/remote" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
before=$(remote_files)
dry=$("$source/scripts/publish-rsync" --prune --dry-run "$work/local" "$work/remote" "$public_key_file")
echo "$dry" | grep -q 'deleting *1\.rpm' || fail "the dry run does not name releases/1.rpm: $dry"
echo "$dry" | grep -q "Essai (--dry-run) : rien n'a ete copie ni retire" || fail "the dry run does not say so: $dry"
[ "$(remote_files)" = "$before" ] || fail "the dry run changed the remote folder"
echo "ok: the dry run of --prune names what it would remove and changes nothing"
"$source/scripts/publish-rsync" --prune "$work/local" "$work/remote" "$public_key_file" >/dev/null
[ ! -f "$work/remote/releases/1.rpm" ] || fail "--prune left releases/1.rpm on the remote folder"
diff <(cd "$work/local" && find objects releases -type f | sort) \
  <(cd "$work/remote" && find objects releases -type f | sort) || fail "the remote objects differ from the local ones"
"$linux_tool" verify --publication "$work/remote" --public-key-file "$public_key_file" >/dev/null
outcome=$(update)
case "$outcome" in '0 {"sequence":3,'*) ;; *) fail "an update after --prune: $outcome" ;; esac
echo "ok: --prune removes the objects and the old manifests that prune removed; players still update"

# Patch day on the remote server: an announcement copied after the live pair, then promote run
# locally and the copy putting it live there the same way.
head -c 1500000 /dev/urandom >"$work/client/data/c.bin"
publish 4 --stage
"$source/scripts/publish-rsync" "$work/local" "$work/remote" "$public_key_file" >/dev/null
cmp -s "$work/local/next.rpm" "$work/remote/next.rpm" || fail "next.rpm not copied"
cmp -s "$work/local/next.sig" "$work/remote/next.sig" || fail "next.sig not copied"
outcome=$(update)
case "$outcome" in '0 {"sequence":3,'*) ;; *) fail "a live-channel update took the announcement: $outcome" ;; esac
announced=$(cat "$work/local/next.rpm")
"$linux_tool" promote --publication "$work/local" --public-key-file "$public_key_file" >/dev/null
"$source/scripts/publish-rsync" "$work/local" "$work/remote" "$public_key_file" >/dev/null
[ "$(cat "$work/remote/manifest.rpm")" = "$announced" ] || fail "the remote manifest is not the announcement"
[ ! -e "$work/remote/next.rpm" ] && [ ! -e "$work/remote/next.sig" ] || fail "the announcement stayed on the server"
"$linux_tool" verify --publication "$work/remote" --public-key-file "$public_key_file" >/dev/null
outcome=$(update)
case "$outcome" in '0 {"sequence":4,'*) ;; *) fail "after promote and the copy: $outcome" ;; esac
echo "ok: an announcement copied, promoted locally and copied again goes live on the server"
