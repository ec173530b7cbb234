#!/usr/bin/env bash
# The purge half of a package's postrm, run under DPKG_ROOT against scratch roots:
#
#   postrm-purge.sh <postrm> <other package>
#
# Purging removes /etc/plenko (it holds the device token) and /var/lib/plenko, but keeps the
# state directory while a database in it holds a settlement still owed to the backend, or when
# it cannot tell; both stay while the other Plenko package is on the box; a plain removal
# touches neither.
set -euo pipefail

postrm=$1
other_package=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
cases=0

# A box root with a configuration and a state directory.
new_root() {
    local root="$scratch/$1"
    mkdir -p "$root/etc/plenko" "$root/var/lib/plenko"
    echo 'device_token = "secret"' >"$root/etc/plenko/plenko.toml"
    echo "$root"
}

# run <case> <root> <action> [PATH]: runs the script, keeps what it printed in $root.out.
run() {
    local root=$2 action=$3 path=${4:-$PATH}
    if ! env -i PATH="$path" DPKG_ROOT="$root" /bin/sh "$postrm" "$action" >"$root.out" 2>&1; then
        fail "$1" "postrm $action failed: $(cat "$root.out")"
    fi
}

fail() {
    echo "FAIL: $1: $2" >&2
    failures=$((failures + 1))
}

expect() {  # expect <case> <root> <etc: gone|kept> <state: gone|kept> [text the script prints]
    local name=$1 root=$2 etc=$3 state=$4 text=${5:-}
    cases=$((cases + 1))
    [ "$etc" = gone ] && [ -e "$root/etc/plenko" ] && fail "$name" "/etc/plenko is still there"
    [ "$etc" = kept ] && [ ! -e "$root/etc/plenko/plenko.toml" ] && fail "$name" "/etc/plenko was removed"
    [ "$state" = gone ] && [ -e "$root/var/lib/plenko" ] && fail "$name" "/var/lib/plenko is still there"
    [ "$state" = kept ] && [ ! -d "$root/var/lib/plenko" ] && fail "$name" "/var/lib/plenko was removed"
    if [ -n "$text" ] && ! grep -F -- "$text" "$root.out" >/dev/null; then
        fail "$name" "expected the message '$text', got: $(cat "$root.out")"
    fi
    return 0
}

database() {  # database <file> <sql>
    sqlite3 -batch -init /dev/null "$1" "$2" >/dev/null 2>&1
}

# A PATH with what every box has but not sqlite3.
tools_without_sqlite3="$scratch/tools"
mkdir -p "$tools_without_sqlite3"
for tool in rm dpkg-query head; do
    ln -sf "$(command -v "$tool")" "$tools_without_sqlite3/$tool"
done

root=$(new_root no-database)
echo "cache" >"$root/var/lib/plenko/other-file"
run no-database "$root" purge
expect "no database" "$root" gone gone

root=$(new_root empty-table)
database "$root/var/lib/plenko/pending-settlements.sqlite3" "CREATE TABLE pending_settlements (uuid TEXT)"
run empty-table "$root" purge
expect "a database without pending settlements" "$root" gone gone

root=$(new_root no-table)
database "$root/var/lib/plenko/pending-settlements.sqlite3" "CREATE TABLE other (x INTEGER)"
run no-table "$root" purge
expect "a database without the table" "$root" gone gone

root=$(new_root pending)
database "$root/var/lib/plenko/pending-settlements.sqlite3" \
    "PRAGMA journal_mode = WAL; CREATE TABLE pending_settlements (uuid TEXT);
     INSERT INTO pending_settlements VALUES ('a'), ('b')"
run pending "$root" purge
expect "two pending settlements" "$root" gone kept "holds 2 pending settlement(s)"
expect "two pending settlements" "$root" gone kept "keeping $root/var/lib/plenko"
[ -f "$root/var/lib/plenko/pending-settlements.sqlite3" ] || fail "pending" "the database was removed"

root=$(new_root unreadable)
echo "not a database" >"$root/var/lib/plenko/pending-settlements.sqlite3"
run unreadable "$root" purge
expect "a database that cannot be read" "$root" gone kept "cannot read $root/var/lib/plenko/pending-settlements.sqlite3"

# The daemon's own answer, left by the prerm before the program went, decides without sqlite3,
# whatever the store is called.
root=$(new_root answered-none)
database "$root/var/lib/plenko/any-name.db" "CREATE TABLE pending_settlements (uuid TEXT); INSERT INTO pending_settlements VALUES ('stale')"
echo "$root/var/lib/plenko/any-name.db: 0 owed" >"$root/var/lib/plenko/.owed-at-removal"
run answered-none "$root" purge "$tools_without_sqlite3"
expect "the daemon said nothing is owed" "$root" gone gone

root=$(new_root answered-owed)
printf '%s\n%s\n' "$root/var/lib/plenko/any-name.db: 1 owed" \
    "commit 5b0c7e0e-1111-4a4a-8b8b-000000000001 item 12 amount 1.50 age 40 s attempts 2" \
    >"$root/var/lib/plenko/.owed-at-removal"
run answered-owed "$root" purge "$tools_without_sqlite3"
expect "the daemon said a commit is owed" "$root" gone kept "any-name.db: 1 owed"

root=$(new_root answered-unknown)
echo "unknown: plenko-mdb --pending failed: parse config" >"$root/var/lib/plenko/.owed-at-removal"
run answered-unknown "$root" purge "$tools_without_sqlite3"
expect "the daemon could not tell" "$root" gone kept "unknown: plenko-mdb --pending failed"

# Without the daemon's answer or the sqlite3 program nothing can be told: the state stays.
root=$(new_root no-sqlite3)
database "$root/var/lib/plenko/pending-settlements.sqlite3" "CREATE TABLE pending_settlements (uuid TEXT)"
run no-sqlite3 "$root" purge "$tools_without_sqlite3"
expect "no sqlite3 program" "$root" gone kept "without the sqlite3 program"

# The other program's package shares both directories.
root=$(new_root other-package)
mkdir -p "$root/var/lib/dpkg"
printf 'Package: %s\nStatus: install ok installed\nVersion: 0.1.0\nArchitecture: all\nMaintainer: x\nDescription: y\n\n' \
    "$other_package" >"$root/var/lib/dpkg/status"
run other-package "$root" purge
expect "the other package installed" "$root" kept kept "stay for $other_package"

root=$(new_root remove)
run remove "$root" remove
expect "a removal without purge" "$root" kept kept

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s) in $cases expectations" >&2
    exit 1
fi
echo "$cases purge expectations hold"
