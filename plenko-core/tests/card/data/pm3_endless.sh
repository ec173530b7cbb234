#!/bin/sh
# A client that writes without end, as a broken device spewing data would make it. It writes
# its process id to the file named by the port argument, then floods the stream named by the
# command argument ("stdout" or "stderr").
echo $$ > "$2"
if [ "$4" = stderr ]; then
    exec yes "[!] noise" >&2
fi
exec yes "[=] noise"
