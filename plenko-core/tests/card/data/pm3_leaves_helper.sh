#!/bin/sh
# Ends at once but leaves a helper that keeps both output pipes open. Its process id goes to
# the file named by the port argument so that the test can end it.
sleep 30 &
echo $! > "$2"
echo "[+] UID: 04 A1 B2 C3"
exit 0
