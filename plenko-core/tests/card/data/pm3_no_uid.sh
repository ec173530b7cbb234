#!/bin/sh
# A successful run without an identifier; the no-card text does not matter on this path.
echo "[+] MCD: 3C"
echo "[-] card select failed"
exit 0
