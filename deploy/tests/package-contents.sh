#!/usr/bin/env bash
# Builds the Debian packages of a configured and built tree (or takes those already in a
# directory) and inspects them as an operator's apt would meet them:
#
#   package-contents.sh --build <build dir> <version>     builds them into a scratch directory
#   package-contents.sh --debs <directory> <version>      the packages already there
#
# Checks for each program's package: the conffile, the maintainer scripts (present, executable,
# valid sh, using the Debian systemd helpers), a stripped program whose debug information is in
# the -dbgsym package under its build id, the manual page, copyright and a changelog whose top
# entry is this version, and the unit (systemd-analyze verify, where systemd is installed).
# Then lintian, where installed, must report no error and no warning.
set -euo pipefail

mode=$1
source_dir=$2
version=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if [ "$mode" = "--build" ]; then
    debs="$scratch/debs"
    mkdir -p "$debs"
    if ! cpack --config "$source_dir/CPackConfig.cmake" -G DEB -B "$debs" >"$scratch/cpack.log" 2>&1; then
        cat "$scratch/cpack.log" >&2
        echo "FAIL: cpack could not build the packages" >&2
        exit 1
    fi
else
    debs=$source_dir
fi

packages=()
for deb in "$debs"/plenko-*_"$version"_*.deb; do
    [ -e "$deb" ] || continue
    name=$(dpkg-deb -f "$deb" Package)
    case "$name" in *-dbgsym) ;; *) packages+=("$name") ;; esac
done
if [ ${#packages[@]} -eq 0 ]; then
    echo "FAIL: no plenko packages of version $version in $debs" >&2
    exit 1
fi

for package in "${packages[@]}"; do
    echo "== $package"
    if [ "$package" = plenko-monitoring ]; then
        deb=$(ls "$debs/${package}_${version}_"*.deb)
        [ "$(dpkg-deb -f "$deb" Architecture)" = all ] || fail "$package: not architecture-independent"
        listing=$(dpkg-deb -c "$deb")
        for file in prometheus/plenko.rules.yml grafana/plenko-fleet.json; do
            grep -q "\./usr/share/plenko-monitoring/$file\$" <<<"$listing" || fail "$package: $file is missing"
        done
        continue
    fi
    deb=$(ls "$debs/${package}_${version}_"*.deb)
    dbgsym=$(ls "$debs/${package}-dbgsym_${version}_"*.deb 2>/dev/null || true)
    control="$scratch/$package/control"
    root="$scratch/$package/root"
    mkdir -p "$scratch/$package"
    dpkg-deb -e "$deb" "$control"
    dpkg-deb -x "$deb" "$root"

    # Local changes to /etc/default survive upgrades and reinstallation.
    [ "$(cat "$control/conffiles" 2>/dev/null)" = "/etc/default/$package" ] ||
        fail "$package: conffiles is not exactly /etc/default/$package"
    [ -f "$root/etc/default/$package" ] || fail "$package: /etc/default/$package is missing"

    for script in postinst prerm postrm; do
        if [ ! -x "$control/$script" ]; then
            fail "$package: maintainer script $script missing or not executable"
            continue
        fi
        sh -n "$control/$script" || fail "$package: $script is not valid sh"
    done
    grep -q "deb-systemd-helper enable \"\$unit\"" "$control/postinst" 2>/dev/null || fail "$package: postinst does not enable the unit"
    grep -q "deb-systemd-invoke try-restart \"\$unit\"" "$control/postinst" 2>/dev/null ||
        fail "$package: postinst does not restart the unit after an upgrade"
    grep -q "deb-systemd-invoke stop $package.service" "$control/prerm" 2>/dev/null || fail "$package: prerm does not stop the unit"
    grep -q "deb-systemd-helper purge \"\$unit\"" "$control/postrm" 2>/dev/null || fail "$package: postrm does not purge the unit's state"

    program="$root/usr/bin/$package"
    if [ ! -x "$program" ]; then
        fail "$package: /usr/bin/$package is missing"
    else
        if readelf -S "$program" | grep -E '\.symtab|\.debug_' >/dev/null; then
            fail "$package: /usr/bin/$package is not stripped"
        fi
        build_id=$(readelf -n "$program" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
        debug_file="usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
        if [ -z "$build_id" ]; then
            fail "$package: /usr/bin/$package has no build id"
        elif [ -z "$dbgsym" ]; then
            fail "$package: no ${package}-dbgsym package"
        elif ! dpkg-deb -c "$dbgsym" | grep "\./$debug_file\$" >/dev/null; then
            fail "$package: ${package}-dbgsym lacks /$debug_file"
        else
            dpkg-deb -x "$dbgsym" "$scratch/$package/debug"
            readelf -S "$scratch/$package/debug/$debug_file" 2>/dev/null | grep '\.debug_info' >/dev/null ||
                fail "$package: /$debug_file holds no debug information"
            [ "$(dpkg-deb -f "$dbgsym" Depends)" = "$package (= $version)" ] ||
                fail "$package: ${package}-dbgsym does not depend on exactly this version"
        fi
        # A program that ignored the option would start for real: give it nothing to start with.
        # Another architecture's program runs under qemu-user.
        emulator=()
        architecture=$(dpkg-deb -f "$deb" Architecture)
        if [ "$architecture" != "$(dpkg --print-architecture)" ]; then
            case "$architecture" in
                arm64) emulator=(qemu-aarch64) ;;
                *) fail "$package: no emulator known for $architecture" ;;
            esac
        fi
        printed=$(PLENKO_CONFIG=/nonexistent timeout 60 "${emulator[@]}" "$program" --version 2>/dev/null || true)
        [ "$printed" = "$package $version" ] || fail "$package: --version prints '$printed', not '$package $version'"
    fi

    manual="$root/usr/share/man/man8/$package.8.gz"
    if [ ! -f "$manual" ]; then
        fail "$package: manual page $package.8.gz is missing"
    else
        warnings=$(zcat "$manual" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
        [ -z "$warnings" ] || fail "$package: groff warns about the manual page: $warnings"
        zcat "$manual" | grep '^\.SH EXIT STATUS' >/dev/null || fail "$package: the manual page has no EXIT STATUS"
    fi

    doc="$root/usr/share/doc/$package"
    [ -f "$doc/copyright" ] || fail "$package: copyright is missing"
    top_version=$(zcat "$doc/changelog.gz" 2>/dev/null | sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p' || true)
    [ "$top_version" = "$version" ] ||
        fail "$package: the changelog's top entry is '${top_version}', not $version: add an entry to deploy/debian/changelog"

    unit="$root/usr/lib/systemd/system/$package.service"
    if [ ! -f "$unit" ]; then
        fail "$package: $package.service is missing"
    elif command -v systemd-analyze >/dev/null; then
        # verify wants the unit's programs to exist: point them into the unpacked package.
        sed "s|/usr/bin/$package|$program|g" "$unit" >"$scratch/$package.service"
        report=$(systemd-analyze verify --man=no "$scratch/$package.service" 2>&1) ||
            fail "$package: systemd-analyze verify failed: $report"
        [ -z "$report" ] || fail "$package: systemd-analyze verify reports: $report"
    else
        echo "systemd-analyze not installed: the unit is not verified"
    fi
done

if command -v lintian >/dev/null; then
    echo "== lintian"
    report=$(lintian --tag-display-limit 0 "$debs"/plenko-*_"$version"_*.deb 2>&1 || true)
    if grep -E '^[EW]: ' <<<"$report" >/dev/null; then
        fail "lintian reports errors or warnings:
$report"
    fi
else
    echo "lintian not installed: the packages are not linted"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures problem(s) with the packages" >&2
    exit 1
fi
echo "packages of version $version: all checks passed"
