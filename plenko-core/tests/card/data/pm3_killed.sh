#!/bin/sh
# The client dies from a signal.
echo "[=] starting"
kill -KILL $$
