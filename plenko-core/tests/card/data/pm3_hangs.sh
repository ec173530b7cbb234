#!/bin/sh
# A client that never finishes. It starts a helper first and writes the helper's process id
# to the file named by the port argument, so a test can see that the helper is gone too.
sleep 30 &
echo $! > "$2"
wait
