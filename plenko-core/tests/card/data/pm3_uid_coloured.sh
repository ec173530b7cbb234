#!/bin/sh
# A client that read a card: the UID line in colours, between other coloured lines.
printf '\033[33m[=]\033[0m Session log /tmp/session.log\n'
printf '\033[32m[+]\033[0m  \033[1mUID\033[0m: \033[32m04 A1 B2 C3\033[0m\r\n'
printf '\033[33m[=]\033[0m Done\n'
exit 0
