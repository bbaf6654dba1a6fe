#!/bin/sh
# x11.sh <done-file> <program> [arguments...]: runs one X11 tool for a window test (a click, a
# key, a screenshot), then writes its exit status into the done file, which the test waits for.
done_file=$1
shift
"$@"
echo $? > "$done_file.part" && mv "$done_file.part" "$done_file"
