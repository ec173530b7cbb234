#!/bin/sh
# The no-card text is matched exactly, so a failure in capitals is a real failure.
echo "[-] CARD SELECT FAILED"
exit 1
