#!/usr/bin/env bash
# The release check: the packages installed as an operator installs them, on a Debian 12 system
# that systemd booted, with plenko-sim inside as the vending machine, the card reader and the
# backend.
#
#   test-box.sh <package directory> <version> <plenko-sim of this machine>
#
# Run as root on Debian 12 with mmdebstrap, systemd-nspawn (systemd-container), reprepro, gpg and
# systemd-journal-remote (scripts/install-deps). The root file system is made once with mmdebstrap, with everything the
# packages depend on, and kept as a tarball in $PLENKO_BOX_CACHE (/var/cache/plenko-test-box);
# each run unpacks it afresh into a scratch folder under /var/tmp, boots it with
#   systemd-nspawn --boot --register=no --keep-unit
# and enters it with nsenter. The box reaches only the apt repository made here, signed with a
# throw-away key, so apt installs offline. Everything started here is stopped at the end, and
# the scratch folder removed, also after a failure.
#
# Each check prints "PASS" or "FAIL" with its name and how long it took; the exit status is 0
# when every check passed.
set -euo pipefail

debs=$(cd "$1" && pwd)
version=$2
sim=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
script_dir=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$script_dir/../.." && pwd)
cache=${PLENKO_BOX_CACHE:-/var/cache/plenko-test-box}
architecture=$(dpkg --print-architecture)
newer=$version+box1
uid=04A1B2C3

if [ "$(id -u)" -ne 0 ]; then
    echo "test-box: run as root (systemd-nspawn boots the box)" >&2
    exit 2
fi
journal_remote=/lib/systemd/systemd-journal-remote
for tool in mmdebstrap systemd-nspawn nsenter reprepro gpg journalctl "$journal_remote"; do
    command -v "$tool" >/dev/null || { echo "test-box: $tool is missing (scripts/install-deps)" >&2; exit 2; }
done

started=$(date +%s)
work=$(mktemp -d /var/tmp/plenko-test-box.XXXXXX)
root=$work/root
io=$work/io
nspawn_pid=""
journal_remote_pid=""
input_open=false
failures=0

stop_everything() {
    if $input_open; then
        exec 3>&-
    fi
    if [ -n "$journal_remote_pid" ]; then
        kill -TERM "$journal_remote_pid" 2>/dev/null || true
        wait "$journal_remote_pid" 2>/dev/null || true
    fi
    if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
        # SIGTERM asks the box's systemd to power off; nspawn ends with it.
        kill -TERM "$nspawn_pid" 2>/dev/null || true
        for _ in $(seq 1 30); do
            kill -0 "$nspawn_pid" 2>/dev/null || break
            sleep 1
        done
        kill -KILL "$nspawn_pid" 2>/dev/null || true
        wait "$nspawn_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_everything EXIT

say() { echo "test-box: $*"; }

# --- the repository, signed with a throw-away key ------------------------------------------
export GNUPGHOME=$work/gnupg
install -d -m 0700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key "Plenko test box <test-box@plenko.invalid>" ed25519 sign 1d
key=$(gpg --batch --with-colons --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')

mkdir -p "$work/current" "$work/newer" "$io"
cp "$debs"/plenko-mdb_"$version"_"$architecture".deb "$debs"/plenko-topup_"$version"_"$architecture".deb \
    "$work/current/"
# A newer version of the same packages, for the upgrade: the same files under a higher version.
for package in plenko-mdb plenko-topup; do
    unpacked=$work/unpacked-$package
    dpkg-deb -R "$debs/${package}_${version}_${architecture}.deb" "$unpacked"
    sed -i "s/^Version: .*/Version: $newer/" "$unpacked/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$unpacked" "$work/newer/${package}_${newer}_${architecture}.deb" >/dev/null
done
bash "$source_dir/scripts/make-repo" --key "$key" --out "$work/repo" "$work/current" >/dev/null

# --- the root file system, cached -------------------------------------------------------------
# Everything the packages depend on is in it, so that apt needs nothing but the repository.
package_dependencies() {
    for deb in "$work"/current/*.deb; do
        dpkg-deb -f "$deb" Depends
    done | tr ',' '\n' | sed -e 's/|.*//' -e 's/(.*)//' -e 's/ //g' | grep -v '^$' | sort -u
}
# plenko-sim runs in the box from this machine's build: the packages of the libraries it loads.
simulator_libraries() {
    ldd "$sim" | awk '/=> \// { print $3 }' | while read -r library; do
        dpkg -S "$(readlink -f "$library")" 2>/dev/null || dpkg -S "$library" 2>/dev/null || true
    done | sed 's/:.*//' | sort -u
}
box_packages=$( (
    echo systemd systemd-sysv udev dbus apt ca-certificates sqlite3 procps systemd-journal-remote
    package_dependencies
    simulator_libraries
) | tr ' ' '\n' | grep -v '^$' | sort -u)
not_in_box() {
    for package in $box_packages; do
        dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${db:Status-Status}' "$package" 2>/dev/null |
            grep -qx installed || echo "$package"
    done
}
rootfs=$cache/bookworm-$architecture.tar
mkdir -p "$root"
[ -f "$rootfs" ] && tar -C "$root" -xf "$rootfs"
if [ ! -f "$rootfs" ] || [ -n "$(not_in_box)" ]; then
    say "making the root file system, kept for later runs: $rootfs"
    mkdir -p "$cache"
    mmdebstrap --quiet --format=tar --variant=minbase --include="$(echo $box_packages | tr ' ' ',')" bookworm "$rootfs.partial"
    mv "$rootfs.partial" "$rootfs"
    rm -rf "$root"
    mkdir -p "$root"
    tar -C "$root" -xf "$rootfs"
fi

# Only the repository made here: apt works offline, and installs come from it alone.
rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
install -D -m 0644 "$work/repo/plenko-archive-keyring.gpg" "$root/usr/share/keyrings/plenko-archive-keyring.gpg"
echo "deb [signed-by=/usr/share/keyrings/plenko-archive-keyring.gpg] file:/srv/plenko-repo bookworm main" \
    >"$root/etc/apt/sources.list.d/plenko.list"
echo plenko-box >"$root/etc/hostname"
: >"$root/etc/machine-id"
install -d -m 1777 "$io"
mkfifo -m 0644 "$io/sim-input"

# --- boot ------------------------------------------------------------------------------------
systemd-nspawn --quiet --boot --register=no --keep-unit -D "$root" --machine=plenko-box \
    --bind-ro="$work/repo:/srv/plenko-repo" --bind="$io:/srv/plenko-box" \
    --bind-ro="$sim:/usr/local/bin/plenko-sim" >"$work/console.log" 2>&1 </dev/null &
nspawn_pid=$!

leader=""
for _ in $(seq 1 60); do
    for child in $(cat /proc/"$nspawn_pid"/task/*/children 2>/dev/null); do
        if [ "$(cat /proc/"$child"/comm 2>/dev/null)" = systemd ]; then
            leader=$child
        fi
    done
    [ -n "$leader" ] && break
    sleep 0.5
done
if [ -z "$leader" ]; then
    cat "$work/console.log" >&2
    echo "test-box: the box did not boot" >&2
    exit 1
fi

# A command inside the box, as root, with the box's own environment.
box() {
    nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd=/ -- \
        /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
timeout 120 nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd=/ -- /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin systemctl is-system-running --wait >/dev/null || true
say "booted in $(($(date +%s) - started)) s since the start (packages and file system ready)"

# --- checks ----------------------------------------------------------------------------------
# A check that fails must not keep the later ones from running: each reports its own result.
set +e
check_started=0
check() {
    check_started=$(date +%s)
    current_check=$1
}
pass() { echo "PASS: $current_check ($(($(date +%s) - check_started)) s)${1:+: $1}"; }
fail() {
    echo "FAIL: $current_check ($(($(date +%s) - check_started)) s): $1"
    failures=$((failures + 1))
}
# Waits up to $1 seconds until the rest of the line, a command, succeeds.
wait_until() {
    local limit=$1
    shift
    local give_up=$(($(date +%s) + limit))
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$give_up" ] || return 1
        sleep 1
    done
}
unit_property() { box systemctl show -P "$2" "$1"; }
main_pid() { unit_property plenko-mdb.service MainPID; }
is_active() { [ "$(box systemctl is-active "$1")" = active ]; }
journal_has() { box journalctl --no-pager -q "$@" | grep -q .; }
pending_count() {
    box sqlite3 -batch -init /dev/null /var/lib/plenko/pending-settlements.sqlite3 \
        "SELECT count(*) FROM pending_settlements" 2>/dev/null
}
pending_is() { [ "$(pending_count)" = "$1" ]; }
type_at_the_machine() { echo "$1" >&3; }

check "installed from the repository and enabled, not started before it is configured"
box apt-get update -q >"$work/apt.log" 2>&1 || true
if box apt-get install -y -q plenko-mdb >>"$work/apt.log" 2>&1 &&
    [ "$(box systemctl is-enabled plenko-mdb)" = enabled ] && ! is_active plenko-mdb; then
    pass "$(box dpkg-query -W -f='${Version}' plenko-mdb), $(box systemctl is-active plenko-mdb)"
else
    fail "$(grep -E '^(E|W|Err):' "$work/apt.log" | head -n 5)"
fi

check "an unreadable configuration and a missing device are named by --check-config in the journal"
box sh -c 'printf "[ostrum]\nbase_url = \"https://ostrum.invalid\"\ndevice_token = \"t\"\n[transport.serial]\npath = \"/dev/ttyNOPE\"\nbaud = 115200\n[card_reader]\nkind = \"mock\"\n[mdb]\nscale_factor = 1\ndecimal_places = 2\nsession_timeout_secs = 10\ncommit_max_retries = 2\n" >/etc/plenko/plenko.toml'
box chmod 0600 /etc/plenko/plenko.toml
box systemctl start plenko-mdb 2>/dev/null || true
unreadable=false
wait_until 20 journal_has -u plenko-mdb --grep 'plenko.toml: cannot read' && unreadable=true
box chgrp plenko /etc/plenko/plenko.toml
box chmod 0640 /etc/plenko/plenko.toml
box systemctl restart plenko-mdb 2>/dev/null || true
missing=false
wait_until 20 journal_has -u plenko-mdb --grep 'transport.serial.path: /dev/ttyNOPE does not exist' && missing=true
box systemctl stop plenko-mdb
if $unreadable && $missing; then
    pass
else
    fail "unreadable named: $unreadable, missing device named: $missing"
fi

check "configured against the simulator: active, READY, a status line, a vend in the journal"
echo "card $uid 50.00 Ada Lovelace" >"$io/box.scenario"
box install -d -o plenko -g plenko /srv/plenko-box/tmp
exec 3<>"$io/sim-input"
input_open=true
box systemd-run --quiet --unit=plenko-sim --uid=plenko --gid=plenko --setenv=TMPDIR=/srv/plenko-box/tmp \
    -p StandardInput=file:/srv/plenko-box/sim-input \
    /usr/local/bin/plenko-sim --scenario /srv/plenko-box/box.scenario --write-config /srv/plenko-box/sim.toml \
    --interactive --session-timeout 10
wait_until 20 test -s "$io/sim.toml" || true
wait_until 20 journal_has -u plenko-sim --grep SSL_CERT_FILE= || true
ca=$(box journalctl --no-pager -u plenko-sim -o cat | sed -n 's/.*SSL_CERT_FILE=\([^ ;]*\).*/\1/p' | head -n 1)
# The simulator's configuration, with the settlement store and the metrics file of the example.
box sh -c "sed 's|^commit_max_retries = .*|&\npending_settlements = \"/var/lib/plenko/pending-settlements.sqlite3\"|' \
    /srv/plenko-box/sim.toml >/etc/plenko/plenko.toml && \
    printf '\n[metrics]\ntextfile = \"/var/lib/prometheus/node-exporter/plenko-mdb.prom\"\n' >>/etc/plenko/plenko.toml"
box chgrp plenko /etc/plenko/plenko.toml
# The conffile edit an operator makes for a private CA; it must survive the upgrade.
box sh -c "echo SSL_CERT_FILE=$ca >>/etc/default/plenko-mdb"
# The simulator's card reader is a pseudo-terminal, which the unit's device list leaves out.
box install -d /etc/systemd/system/plenko-mdb.service.d
box sh -c 'printf "[Service]\nDeviceAllow=char-pts rw\n" >/etc/systemd/system/plenko-mdb.service.d/simulator.conf'
box systemctl daemon-reload
box systemctl start plenko-mdb 2>/dev/null || true
status=""
if wait_until 30 is_active plenko-mdb; then
    wait_until 10 test -n "$(unit_property plenko-mdb.service StatusText)" || true
    status=$(unit_property plenko-mdb.service StatusText)
fi
type_at_the_machine "$uid buys 12 1.50"
vend=""
if wait_until 60 journal_has -u plenko-mdb PLENKO_UID=$uid PLENKO_OUTCOME=Committed; then
    vend=$(box journalctl --no-pager -u plenko-mdb PLENKO_UID=$uid PLENKO_OUTCOME=Committed -o export |
        sed -n 's/^\(PLENKO_OUTCOME\|PLENKO_UUID\|PLENKO_AMOUNT\)=/\1=/p' | tr '\n' ' ')
fi
if is_active plenko-mdb && [ -n "$status" ] && [[ "$vend" == *PLENKO_UUID=* ]] && [[ "$vend" == *PLENKO_AMOUNT=1.50* ]] &&
    box test -s /var/lib/prometheus/node-exporter/plenko-mdb.prom; then
    pass "status \"$status\"; $vend; metrics file written"
else
    fail "status \"$status\", vend \"$vend\", $(box systemctl status --no-pager plenko-mdb 2>&1 | tail -n 5)"
fi

check "the journal gathered: the vend's entry arrives at a central journal-remote"
# This machine plays the central host: journal-remote on loopback, which the box shares. The box
# sends its journal as the README tells a fleet to, with journal-upload's own unit.
central=$work/central
mkdir -p "$central"
port=""
for _ in $(seq 1 20); do
    candidate=$((20000 + RANDOM % 40000))
    (: >/dev/tcp/127.0.0.1/$candidate) 2>/dev/null && continue
    "$journal_remote" --listen-http=127.0.0.1:$candidate --output="$central/" >"$work/journal-remote.log" 2>&1 &
    journal_remote_pid=$!
    if wait_until 5 bash -c ": >/dev/tcp/127.0.0.1/$candidate"; then
        port=$candidate
        break
    fi
    kill -TERM "$journal_remote_pid" 2>/dev/null || true
    wait "$journal_remote_pid" 2>/dev/null || true
    journal_remote_pid=""
done
gathered=""
if [ -n "$port" ]; then
    box sh -c "printf '[Upload]\nURL=http://127.0.0.1:$port\n' >/etc/systemd/journal-upload.conf"
    box systemctl start systemd-journal-upload
    arrived() { journalctl --no-pager -q -D "$central" PLENKO_UID=$uid PLENKO_OUTCOME=Committed | grep -q .; }
    if wait_until 30 arrived; then
        gathered=$(journalctl --no-pager -D "$central" PLENKO_UID=$uid PLENKO_OUTCOME=Committed -o export |
            sed -n 's/^\(_HOSTNAME\|PLENKO_UUID\|PLENKO_AMOUNT\)=/\1=/p' | tr '\n' ' ')
    fi
fi
if [[ "$gathered" == *_HOSTNAME=plenko-box* ]] && [[ "$gathered" == *PLENKO_AMOUNT=1.50* ]]; then
    pass "$gathered"
else
    fail "port \"$port\", found \"$gathered\"; upload: $(box systemctl status --no-pager systemd-journal-upload 2>&1 |
        tail -n 3); remote: $(tail -n 3 "$work/journal-remote.log")"
fi

check "kill -9: active again, and the restarted daemon reads the card reader again"
before=$(main_pid)
box kill -KILL "$before"
restarted() { is_active plenko-mdb && [ "$(main_pid)" != "$before" ] && [ "$(main_pid)" != 0 ]; }
if wait_until 40 restarted; then
    type_at_the_machine "$uid buys 13 1.20"
    if wait_until 60 journal_has -u plenko-mdb _PID="$(main_pid)" PLENKO_UID=$uid PLENKO_OUTCOME=Committed; then
        pass "pid $before -> $(main_pid)"
    else
        fail "restarted, but no vend after the restart: $(box journalctl --no-pager -u plenko-mdb -n 5 -o cat)"
    fi
else
    fail "not active again: $(box systemctl is-active plenko-mdb)"
fi

check "SIGSTOP: the watchdog restarts the daemon"
# The watchdog's interval shortened for the box; the rest is the packaged unit's: a stopped
# daemon cannot act on the watchdog's SIGABRT and is killed TimeoutAbortSec (20 s) later, then
# started again after RestartSec (10 s).
box sh -c 'printf "[Service]\nWatchdogSec=10s\n" >/etc/systemd/system/plenko-mdb.service.d/watchdog.conf'
box systemctl daemon-reload
box systemctl restart plenko-mdb
wait_until 30 is_active plenko-mdb || true
before=$(main_pid)
stopped_at=$(date +%s)
box kill -STOP "$before"
if wait_until 90 restarted; then
    pass "restarted $(($(date +%s) - stopped_at)) s after SIGSTOP; $(box journalctl --no-pager -u plenko-mdb -o cat --grep 'Watchdog timeout' | tail -n 1)"
else
    fail "still $(box systemctl is-active plenko-mdb) with pid $(main_pid)"
fi

check "a commit owed, then an upgrade: the conffile edit kept, the owed commit settled after the restart"
type_at_the_machine "backend fails 503 at commit"
type_at_the_machine "$uid buys 14 2.00"
if wait_until 60 pending_is 1; then
    bash "$source_dir/scripts/make-repo" --key "$key" --out "$work/repo" "$work/current" "$work/newer" >/dev/null
    before=$(main_pid)
    box apt-get update -q >>"$work/apt.log" 2>&1 || true
    box apt-get install -y -q plenko-mdb >>"$work/apt.log" 2>&1 || true
    upgraded=$(box dpkg-query -W -f='${Version}' plenko-mdb)
    # The restarted daemon tries the owed commit at once, while the backend still fails it;
    # then the backend recovers and a later retry settles it.
    wait_until 30 restarted || true
    after=$(main_pid)
    type_at_the_machine "backend ok"
    if [ "$upgraded" = "$newer" ] && [ "$after" != "$before" ] &&
        box grep -q "^SSL_CERT_FILE=$ca" /etc/default/plenko-mdb &&
        wait_until 90 journal_has -u plenko-mdb _PID="$after" PLENKO_EVENT=settlement-settled && pending_is 0; then
        pass "$version -> $upgraded, pid $before -> $after, SSL_CERT_FILE kept, settled by the new daemon"
    else
        fail "version $upgraded, pid $before -> $after, pending $(pending_count), $(tail -n 3 "$work/apt.log")"
    fi
else
    type_at_the_machine "backend ok"
    fail "no owed commit in the store: pending $(pending_count)"
fi

check "the kiosk beside it, on the offscreen platform: READY and its metrics file"
box install -d /etc/systemd/system/plenko-topup.service.d
box sh -c "sed -e '/^\[card_reader/,/^baud/d' -e '/^\[transport/,/^addr/d' -e '/^\[metrics\]/,\$d' \
    /etc/plenko/plenko.toml >/etc/plenko/kiosk.toml && \
    printf '[card_reader]\nkind = \"mock\"\n\n[metrics]\ntextfile = \"/var/lib/prometheus/node-exporter/plenko-topup.prom\"\n' \
    >>/etc/plenko/kiosk.toml && chgrp plenko /etc/plenko/kiosk.toml && chmod 0640 /etc/plenko/kiosk.toml"
# A box without a display or a GPU: the offscreen platform and no console; read after
# /etc/default/plenko-topup, so it wins.
box sh -c "printf 'QT_QPA_PLATFORM=offscreen\nPLENKO_CONFIG=/etc/plenko/kiosk.toml\nSSL_CERT_FILE=$ca\n' \
    >/etc/systemd/system/plenko-topup.service.d/offscreen.env"
box sh -c 'printf "[Service]\nEnvironmentFile=/etc/systemd/system/plenko-topup.service.d/offscreen.env\nStandardInput=null\nTTYPath=\n" \
    >/etc/systemd/system/plenko-topup.service.d/offscreen.conf'
box apt-get install -y -q plenko-topup >>"$work/apt.log" 2>&1 || true
if wait_until 60 is_active plenko-topup &&
    wait_until 20 box grep -q '^plenko_topup_' /var/lib/prometheus/node-exporter/plenko-topup.prom; then
    pass "$(unit_property plenko-topup.service StatusText)"
else
    fail "$(box systemctl status --no-pager plenko-topup 2>&1 | tail -n 8)"
fi

check "systemd-analyze security of both units"
report=""
analysed=0
for unit in plenko-mdb plenko-topup; do
    exposure=$(box systemd-analyze security --no-pager "$unit.service" 2>&1 |
        sed -n 's/.*Overall exposure level for [^:]*: //p')
    [ -n "$exposure" ] && analysed=$((analysed + 1))
    report+="$unit ${exposure:-not analysed}; "
done
if [ "$analysed" -eq 2 ]; then
    pass "$report"
else
    fail "$report"
fi

check "remove keeps the configuration; purge removes it and keeps the owed settlements"
type_at_the_machine "backend fails 503 at commit"
type_at_the_machine "$uid buys 15 1.00"
if wait_until 60 pending_is 1; then
    box apt-get purge -y -q plenko-topup >>"$work/apt.log" 2>&1 || true
    box apt-get remove -y -q plenko-mdb >>"$work/apt.log" 2>&1 || true
    kept_on_remove=false
    box test -f /etc/plenko/plenko.toml && kept_on_remove=true
    box apt-get purge -y -q plenko-mdb >>"$work/apt.log" 2>&1 || true
    if $kept_on_remove && ! box test -e /etc/plenko && pending_is 1 &&
        ! box dpkg-query -W plenko-mdb >/dev/null 2>&1; then
        pass "/etc/plenko kept on remove, gone on purge; /var/lib/plenko kept with 1 owed settlement"
    else
        fail "kept on remove: $kept_on_remove, /etc/plenko after purge: $(box ls /etc/plenko 2>&1), pending $(pending_count)"
    fi
else
    fail "no owed commit in the store: pending $(pending_count)"
fi
type_at_the_machine "quit"

say "$(($(date +%s) - started)) s in all; $failures check(s) failed"
[ "$failures" -eq 0 ]
