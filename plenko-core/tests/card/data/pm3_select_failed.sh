#!/bin/sh
# No card in the field: the client fails and says so inside colour codes.
printf '\033[31m[-]\033[0m \033[1mcard select\033[0m failed\n' >&2
printf '\033[31m[-]\033[0m card select failed\n' >&2
exit 1
