#!/bin/sh
# A stream that is not UTF-8 contributes nothing, whatever it holds.
printf '[+] UID: 11 11\n\377\n'
echo "[+] UID: 22 22" >&2
exit 0
