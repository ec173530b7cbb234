#!/bin/sh
# Far more output than a pipe holds, on both streams, before the UID line, yet less than the
# reader takes from one run.
head -c 262144 /dev/zero | tr '\0' 'x'
echo
head -c 262144 /dev/zero | tr '\0' 'y' >&2
echo >&2
echo "[+] UID: 04 A1 B2 C3" >&2
exit 0
