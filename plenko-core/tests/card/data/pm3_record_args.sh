#!/bin/sh
# Records its arguments, each ended by a NUL byte, in the file named by the port argument.
printf '%s\0' "$@" > "$2"
echo "[-] card select failed"
exit 1
