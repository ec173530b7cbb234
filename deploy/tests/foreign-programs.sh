#!/usr/bin/env bash
# The programs of another architecture's packages, taken out of the packages as a box installs
# them, run on this machine under qemu-user (called directly: no binfmt handler needed):
#
#   foreign-programs.sh <package directory> <version> <plenko-sim of this machine>
#                       <plenko-topup of this machine> <screen-still of this machine>
#
# plenko-mdb plays the morning against the simulator, which checks every customer's outcome;
# plenko-topup starts on the offscreen platform with a mock reader, draws its first frame (the
# idle screen) and ends with status 0; then on Qt's VNC platform, where its idle screen is
# compared with the one this machine's kiosk draws. The arm64 libraries, Qt modules and platform
# plugins come from this machine's multiarch packages (scripts/install-cross-deps).
set -euo pipefail

debs=$1
version=$2
sim=$3
native_kiosk=$4
screen_still=$5
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

deb=$(ls "$debs"/plenko-mdb_"$version"_*.deb)
architecture=$(dpkg-deb -f "$deb" Architecture)
case "$architecture" in
    arm64) emulator=qemu-aarch64 ;;
    *) echo "FAIL: no emulator known for $architecture" >&2; exit 1 ;;
esac

# Each program behind a small launcher that the simulator can start like the program itself.
mkdir -p "$scratch/bin"
for package in plenko-mdb plenko-topup; do
    dpkg-deb -x "$debs/${package}_${version}_${architecture}.deb" "$scratch/$package"
    printf '#!/bin/sh\nexec %s %s "$@"\n' "$emulator" "$scratch/$package/usr/bin/$package" >"$scratch/bin/$package"
    chmod +x "$scratch/bin/$package"
done

echo "== $architecture plenko-mdb plays the morning under $emulator"
"$sim" --scenario "$source_dir/tools/plenko-sim/scenarios/morning.scenario" --run "$scratch/bin/plenko-mdb"

echo "== $architecture plenko-topup draws its idle screen offscreen under $emulator"
cat >"$scratch/kiosk.toml" <<'TOML'
[ostrum]
base_url = "https://ostrum.invalid"
device_token = "unused"

[card_reader]
kind = "mock"

[topup]
amount_steps = [500, 1000, 2000]
custom_min = 500
custom_max = 20000
poll_interval_secs = 2
poll_timeout_secs = 120
idle_timeout_secs = 30
result_screen_secs = 8
TOML
# The kiosk closes its window once the first frame is on the screen and ends as if a person had
# closed it: status 0 only after the idle screen was drawn.
if ! PLENKO_CONFIG="$scratch/kiosk.toml" QT_QPA_PLATFORM=offscreen PLENKO_TOPUP_QUIT_AFTER_MS=0 \
        timeout 120 "$scratch/bin/plenko-topup" 2>"$scratch/kiosk.log"; then
    cat "$scratch/kiosk.log" >&2
    echo "FAIL: the $architecture kiosk did not draw its idle screen" >&2
    exit 1
fi
echo "the $architecture kiosk drew its first frame and ended with status 0"

echo "== $architecture plenko-topup draws the same idle screen as this machine's kiosk"
# Each kiosk on its own VNC screen until the screen has settled, then stopped as the service
# manager stops it.
still() {
    local picture=$1
    shift
    local port
    port=$("$screen_still" port)
    PLENKO_CONFIG="$scratch/kiosk.toml" QT_QPA_PLATFORM="vnc:size=1024x600:port=$port" \
        "$@" 2>>"$scratch/kiosk.log" &
    local kiosk=$!
    local grabbed=0
    "$screen_still" grab "$port" "$picture" 120 || grabbed=$?
    kill -TERM "$kiosk" 2>/dev/null || true
    wait "$kiosk" || true
    return "$grabbed"
}
if ! still "$scratch/native.ppm" "$native_kiosk" || ! still "$scratch/foreign.ppm" "$scratch/bin/plenko-topup"; then
    cat "$scratch/kiosk.log" >&2
    echo "FAIL: no settled idle screen of both kiosks" >&2
    exit 1
fi
# Antialiased edges may round differently where the compilers fuse multiplications and
# additions differently; anything beyond a few edge pixels is a different screen.
if ! "$screen_still" compare "$scratch/native.ppm" "$scratch/foreign.ppm" 5; then
    echo "FAIL: the $architecture kiosk's idle screen differs from this machine's" >&2
    exit 1
fi
