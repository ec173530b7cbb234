#!/bin/sh
# A LEGIC card whose identity comes in two parts, printed in lower case.
echo "[+] mcd: 3c, msn: 01 02 03"
exit 0
