#!/usr/bin/env bash
# Builds the tree with the printer module and checks what it installs and its Debian package
# oxd-printer-tools: the programs this build makes (from the build's tools.txt), their manual
# pages, the exporter's service with its hardening and its settings (a conffile readable by root
# alone), copyright, changelog, dependencies computed by dpkg-shlibdeps, dpkg on a scratch system,
# the programs run from the unpacked packages, an install into a prefix that writes nothing
# outside it, and lintian without errors or any systemd tag.
# Usage: check_tools_package.sh SOURCE_DIR CXX
set -euo pipefail
src=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log"
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps readelf file lintian man; do
    command -v "$tool" >/dev/null || { echo "SKIPPED: $tool not found (Debian: dpkg-dev file lintian man-db)"; exit 77; }
done
command -v pandoc >/dev/null || fail "pandoc not found: the programs' manual pages are not made"

version=$(sed -n 's/^project(oxmDevCommon VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
revision=$(sed -n 's/^set(OXD_DEBIAN_REVISION \([0-9]*\))$/\1/p' "$src/cmake/oxd_packaging.cmake")
full="$version-$revision"
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
p=oxd-printer-tools
build="$work/build"
quiet cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
    -DOXD_BUILD_EXAMPLES=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx"
# What this build makes: "kind path" lines, paths under the prefix.
grep -q '^program ' "$build/tools.txt" ||
    { echo "SKIPPED: the printer module is not built here (Debian: libsnmp-dev libc-ares-dev)"; exit 77; }
programs=$(sed -n 's|^program .*/||p' "$build/tools.txt")
exporter=no
grep -qx 'program bin/oxd_printer_exporter' "$build/tools.txt" && exporter=yes
quiet cmake --build "$build"
(cd "$build" && quiet cpack -G DEB)
deb="$build/${p}_${full}_${arch}.deb"
[ -f "$deb" ] || fail "no package $p: $(cd "$build" && ls ./*.deb)"

# Where each program goes, and that each built program has its manual page.
declare -A place=([oxd_printer_module]=bin [oxd_printer_exporter]=bin [check_oxd_printer]=lib/nagios/plugins)
for program in $programs; do
    [ -n "${place[$program]:-}" ] || fail "tools.txt names an unknown program $program"
    grep -qx "program ${place[$program]}/$program" "$build/tools.txt" || fail "$program is not installed in ${place[$program]}/"
    grep -qx "man_page share/man/man1/$program.1.gz" "$build/tools.txt" || fail "$program has no manual page"
done

# Contents: exactly the files this build's list names, under /usr, the settings under /etc, and
# the documentation every package has.
doc="usr/share/doc/$p"
{
    sed -En 's,^(program|man_page|unit) ,usr/,p' "$build/tools.txt"
    if [ $exporter = yes ]; then
        echo "etc/default/oxd-printer-exporter"
        echo "usr/share/lintian/overrides/$p"
    fi
    echo "$doc/copyright"
    echo "$doc/changelog.Debian.gz"
} | sort >"$work/wanted"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '/$' | sort >"$work/held"
diff "$work/wanted" "$work/held" >"$log" || { cat "$log"; fail "$p holds other files than wanted (< wanted, > held)"; }
dpkg-deb --fsys-tarfile "$deb" | tar -tv >"$work/modes"
for program in $programs; do
    grep -Eq "^-rwxr-xr-x root/root .* \./usr/${place[$program]}/$program$" "$work/modes" ||
        fail "$program is not an executable of root's: $(grep "/$program$" "$work/modes")"
done

# Control fields and files.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Section)" = net ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[ "$(field Version)" = "$full" ] || fail "Version: $(field Version)"
[ "$(field Description | wc -l)" -ge 3 ] || fail "no extended description"
for program in $programs; do
    field Description | grep -qw "$program" || fail "the description does not name $program"
done
depends=$(field Depends)
wanted_depends=("liboxmdevcommon1 (>= $version)" libsnmp40 libc-ares2 libstdc++6)
[ $exporter = no ] || wanted_depends+=(libcpp-httplib)
for name in "${wanted_depends[@]}"; do
    case ", $depends" in *", $name"*) ;; *) fail "Depends: '$depends' has no $name (from dpkg-shlibdeps)" ;; esac
done
case $depends in *standin*) fail "depends on the stand-in by name: '$depends'" ;; esac
dpkg-deb -e "$deb" "$work/control"
if [ $exporter = yes ]; then
    [ "$(cat "$work/control/conffiles")" = /etc/default/oxd-printer-exporter ] ||
        fail "conffiles: $(cat "$work/control/conffiles" 2>/dev/null)"
    grep -Eq '^-rw-r----- root/root .* \./etc/default/oxd-printer-exporter$' "$work/modes" ||
        fail "the settings are not 0640 root:root: $(grep oxd-printer-exporter "$work/modes")"
else
    [ ! -e "$work/control/conffiles" ] || fail "conffiles without the exporter"
fi

# Unpacked beside the library's packages: the programs run through their own run paths, the
# manual pages are pandoc's roff, compressed without a name or a time, and read without a warning.
root="$work/root"
for d in "$build"/*.deb; do dpkg-deb -x "$d" "$root"; done
for program in $programs; do
    env -u LD_LIBRARY_PATH "$root/usr/${place[$program]}/$program" --version >"$log" 2>&1 ||
        { cat "$log"; fail "$program --version from the unpacked packages"; }
    grep -q "^$program $version " "$log" || fail "$program --version: $(cat "$log")"
    page="$root/usr/share/man/man1/$program.1.gz"
    [ "$(od -An -tx1 -j3 -N5 "$page" | tr -d ' ')" = 0000000000 ] ||
        fail "$program.1.gz holds a name or a time (not gzip -n)"
    gzip -dc "$page" | grep -q "^\.TH \"$(echo "$program" | tr a-z A-Z)\" \"1\"" || fail "$program.1.gz is no manual page of $program"
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>"$log" >/dev/null
    [ ! -s "$log" ] || { cat "$log"; fail "man warns about $program.1"; }
done
head -1 "$root/$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable"
grep -qx 'License: Expat' "$root/$doc/copyright" || fail "the copyright file names no licence"
gzip -dc "$root/$doc/changelog.Debian.gz" | head -1 | grep -q "^oxmdevcommon ($full) " ||
    fail "the changelog's top entry is not $full"

if [ $exporter = yes ]; then
    unit="$root/usr/lib/systemd/system/oxd-printer-exporter.service"
    settings="$root/etc/default/oxd-printer-exporter"
    # The unit's lines that make the service: how it starts, as whom, and with how little.
    while read -r line; do
        grep -qxF "$line" "$unit" || fail "the unit has no line '$line'"
    done <<'EOF'
ExecStart=/usr/bin/oxd_printer_exporter $OXD_EXPORTER_ARGS
EnvironmentFile=-/etc/default/oxd-printer-exporter
Documentation=man:oxd_printer_exporter(1)
WantedBy=multi-user.target
DynamicUser=yes
NoNewPrivileges=yes
ProtectSystem=strict
ProtectHome=yes
PrivateTmp=yes
PrivateDevices=yes
CapabilityBoundingSet=
RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6
RestrictSUIDSGID=yes
SystemCallFilter=@system-service
EOF
    grep -Eq '^(User|Group)=' "$unit" && fail "the unit names a user of its own beside DynamicUser"
    # The settings: the options on loopback, every secret left for the administrator to set,
    # and why root alone can read them.
    grep -qx 'OXD_EXPORTER_ARGS="--web.listen-address 127.0.0.1:9816"' "$settings" ||
        fail "the settings do not keep the exporter on loopback"
    if grep -Eq '^OXD_[A-Z_]*(COMMUNITY|PASSWORD)=' "$settings"; then fail "the settings set a secret"; fi
    tr '\n' ' ' <"$settings" | grep -q 'systemd reads this file itself, as root' ||
        fail "the settings do not say who reads them"
    if command -v systemd-analyze >/dev/null; then
        # The unit as systemd reads it, with the program where the packages were unpacked.
        sed "s|/usr/bin/oxd_printer_exporter|$root/usr/bin/oxd_printer_exporter|" "$unit" \
            >"$work/oxd-printer-exporter.service"
        quiet systemd-analyze verify --man=no "$work/oxd-printer-exporter.service"
        unit_check="the unit verified by systemd-analyze"
    else
        echo "NOT RUN: systemd-analyze verify (Debian: systemd)"
        unit_check="systemd-analyze NOT RUN"
    fi
fi

# dpkg on a scratch system beside the library's packages, with the host's packages that the
# dependencies name recorded as installed: the package configures and its settings are a conffile.
if [ "$(id -u)" -eq 0 ]; then
    system="$work/system"
    mkdir -p "$system/var/lib/dpkg/info" "$system/var/lib/dpkg/updates" "$system/var/lib/dpkg/triggers"
    touch "$system/var/lib/dpkg/available"
    host=$(for d in "$build"/*.deb; do dpkg-deb -f "$d" Depends; done | tr ',' '\n' |
        sed 's/^ *\([^ (]*\).*/\1/' | grep -v '^liboxmdevcommon\|^liboxccommon' | sort -u)
    # shellcheck disable=SC2086
    dpkg-query -s $host >"$system/var/lib/dpkg/status" 2>"$log" || { cat "$log"; fail "the host lacks the dependencies"; }
    quiet dpkg --root="$system" --unpack "$deb" \
        "$build/liboxmdevcommon1_${full}_${arch}.deb" "$build/liboxccommon-standin1_${full}_${arch}.deb"
    quiet dpkg --root="$system" --dry-run --configure -a
    if [ $exporter = yes ]; then
        dpkg-query --root="$system" -W -f='${Conffiles}\n' "$p" | grep -q '^ /etc/default/oxd-printer-exporter ' ||
            fail "dpkg has no conffile /etc/default/oxd-printer-exporter"
    fi
    scratch="dpkg configures it on a scratch system"
else
    echo "NOT RUN: dpkg on a scratch system (needs root)"
    scratch="dpkg on a scratch system NOT RUN (needs root)"
fi

# An install into another prefix writes nothing outside it, and lays out what tools.txt says.
prefix="$work/prefix"
quiet cmake --install "$build" --prefix "$prefix"
outside=$(grep -v "^$prefix/" "$build/install_manifest.txt" || true)
[ -z "$outside" ] || fail "an install into $prefix wrote outside it: $outside"
while read -r kind path; do
    [ -f "$prefix/$path" ] || fail "the install has no $kind $path"
done <"$build/tools.txt"
if [ $exporter = yes ]; then
    grep -qxF "ExecStart=$prefix/bin/oxd_printer_exporter \$OXD_EXPORTER_ARGS" \
        "$prefix/lib/systemd/system/oxd-printer-exporter.service" || fail "the installed unit names another program"
    [ "$(stat -c %a "$prefix/etc/default/oxd-printer-exporter")" = 640 ] || fail "the installed settings are not 0640"
fi
"$prefix/bin/oxd_printer_module" --version >/dev/null || fail "oxd_printer_module from the prefix"

# lintian: no error, and no tag about the service at any level.
lintian --fail-on error --display-info "$deb" >"$log" 2>&1 || { cat "$log"; fail "lintian found errors"; }
if grep -E '^[EWI]: .*(systemd|service)' "$log"; then fail "lintian tags the service"; fi
warnings=$(grep -c '^W: ' "$log" || true)
grep '^W: ' "$log" || true
echo "$p ($(echo $programs)): contents, modes, fields, conffiles, dependencies ($depends),"
echo "manual pages, ${unit_check:-no exporter}, $scratch, the programs ran from the packages,"
echo "an install into a prefix stayed in it; lintian: no error, no service tag, $warnings warnings"
