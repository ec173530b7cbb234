#!/bin/sh
# The client cannot reach the tool.
echo "[!!] ERROR: invalid serial port /dev/ttyACM0" >&2
echo "[+] UID: 04 A1 B2 C3"
exit 1
