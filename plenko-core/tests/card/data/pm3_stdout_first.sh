#!/bin/sh
# Standard error is written first but read second: the UID on standard output wins.
echo "[+] UID: 22 22" >&2
echo "[+] UID: 11 11"
exit 0
