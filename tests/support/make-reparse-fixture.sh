#!/bin/sh
# Makes the folder links that Wine reports as reparse points (FILE_ATTRIBUTE_REPARSE_POINT):
# Linux symlinks to folders. Tests only try operations that must be refused through them.
set -eu
root=$1
rm -rf "$root"
mkdir -p "$root/target/sub" "$root/state-target" "$root/install-linked-state" "$root/plain"
printf 'inside the target\n' > "$root/target/file.txt"
printf 'deeper\n' > "$root/target/sub/deep.txt"
printf 'plain file\n' > "$root/plain/file.txt"
ln -s "$root/target" "$root/link"
ln -s "$root/state-target" "$root/install-linked-state/.valmorine"
ln -s "$root/link" "$root/link-to-link"
# A game client folder holding a folder link, for the publishing tool.
mkdir -p "$root/client-with-link"
printf 'engine' > "$root/client-with-link/metin2client.exe"
ln -s "$root/target" "$root/client-with-link/data"
