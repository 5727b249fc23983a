#!/usr/bin/env bash
# Builds and runs a consumer project against the library one way, named by WAY:
#   find_package      the installed package through find_package, its version against the headers'
#   pkg_config        the installed .pc files from a moved prefix, C++11, version against the headers'
#   add_subdirectory  the source tree added to the consumer's project, which installs nothing of it
#   library_only      the library built and installed with BUILD_TESTING=OFF, without GoogleTest
#   external_base     OXD_BASE_LIBRARY=external against the stand-in installed apart as the suite's
#   debian_packages   the CPack Debian packages with the stand-in bundled: the library's two and
#                     the stand-in's two, their contents, relations, dependencies, SONAMEs,
#                     symbols, dpkg on scratch systems (beside the suite's base library packages,
#                     without any, with the stand-in), a consumer built against them unpacked into
#                     a scratch root, and lintian without errors
#   debian_packages_external  the same with OXD_BASE_LIBRARY=external: only the library's two
# Usage: check_consumers.sh WAY BUILD_DIR SOURCE_DIR CXX
set -euo pipefail
way=$1
build=$2
src=$3
cxx=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
log="$work/log"
quiet() { "$@" >"$log" 2>&1 || { cat "$log"; echo "FAIL: $*"; return 1; }; }
fail() { echo "FAIL: $*"; exit 1; }
# Configures, builds and runs the consumer; extra arguments go to its configure step.
consumer() {
    local dir=$1
    shift
    quiet cmake -S "$here/consumer" -B "$dir" -DCMAKE_CXX_COMPILER="$cxx" "$@"
    quiet cmake --build "$dir"
    "$dir/consumer" "$(cat "$dir/package_version.txt")"
}
version=$(sed -n 's/^project(oxmDevCommon VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")

case $way in
find_package)
    quiet cmake --install "$build" --prefix "$work/prefix"
    consumer "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix"
    [ -f "$work/prefix/include/oxmDevCommon/oxmDevCommon.h" ] || fail "headers not under include/oxmDevCommon/"
    echo "find_package consumer: built, linked and ran; package version $version"
    ;;
pkg_config)
    quiet cmake --install "$build" --prefix "$work/prefix"
    libdir=$(dirname "$(find "$work/prefix" -name oxmDevCommon.pc)")
    # Moved after installing: the .pc files find the prefix relative to themselves.
    mv "$work/prefix" "$work/moved"
    libdir=${libdir/$work\/prefix/$work/moved}
    export PKG_CONFIG_PATH=$libdir
    pc_version=$(pkg-config --modversion oxmDevCommon)
    [ "$pc_version" = "$version" ] || fail "the .pc says $pc_version, the project $version"
    # shellcheck disable=SC2046
    "$cxx" -std=c++11 "$here/consumer/main.cpp" $(pkg-config --cflags --libs oxmDevCommon) \
        -Wl,-rpath,"$(pkg-config --variable=libdir oxmDevCommon)" -o "$work/pkg_config_consumer"
    "$work/pkg_config_consumer" "$pc_version"
    echo "pkg-config consumer (C++11, moved prefix, rpath from the .pc): built, linked and ran"
    ;;
add_subdirectory)
    consumer "$work/consumer" -DOXD_SOURCE_DIR="$src"
    quiet cmake --install "$work/consumer" --prefix "$work/nothing"
    [ ! -e "$work/nothing" ] || fail "a sub-project with OXD_INSTALL=OFF installed: $(find "$work/nothing" -type f | head -3)"
    echo "add_subdirectory consumer: built, linked and ran; installed nothing"
    ;;
library_only)
    quiet cmake -S "$src" -B "$work/library_only" -DBUILD_TESTING=OFF -DOXD_BUILD_EXAMPLES=OFF \
        -DCMAKE_CXX_COMPILER="$cxx" -DGTest_DIR=/nonexistent
    quiet cmake --build "$work/library_only"
    quiet cmake --install "$work/library_only" --prefix "$work/library_only_prefix"
    [ ! -e "$work/library_only/tests" ] || fail "BUILD_TESTING=OFF still configured the tests"
    echo "library-only build (BUILD_TESTING=OFF, no GoogleTest asked for): built and installed"
    ;;
external_base)
    # The stand-in installed apart, as the suite's own base library would be.
    quiet cmake -S "$src/base" -B "$work/base" -DCMAKE_CXX_COMPILER="$cxx"
    quiet cmake --build "$work/base"
    quiet cmake --install "$work/base" --prefix "$work/suite"
    quiet cmake -S "$src" -B "$work/library" -DOXD_BASE_LIBRARY=external -DBUILD_TESTING=OFF \
        -DOXD_BUILD_EXAMPLES=OFF -DCMAKE_PREFIX_PATH="$work/suite" -DCMAKE_CXX_COMPILER="$cxx"
    quiet cmake --build "$work/library"
    [ -z "$(find "$work/library" -name 'liboxcCommon*')" ] || fail "external mode built the stand-in"
    quiet cmake --install "$work/library" --prefix "$work/prefix"
    [ -z "$(find "$work/prefix" -name 'liboxcCommon*' -o -name 'oxcCommon*')" ] ||
        fail "external mode installed the base library: $(find "$work/prefix" -name '*oxcCommon*')"
    export LD_LIBRARY_PATH="$work/suite/lib"
    consumer "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix;$work/suite"
    echo "external base library: the suite's oxcCommon used, nothing of it built or installed"
    ;;
debian_packages | debian_packages_external)
    for tool in cpack dpkg-deb dpkg-shlibdeps readelf file lintian; do
        command -v "$tool" >/dev/null ||
            { echo "SKIPPED: $tool not found (Debian: dpkg-dev file lintian)"; exit 77; }
    done
    revision=$(sed -n 's/^set(OXD_DEBIAN_REVISION \([0-9]*\))$/\1/p' "$src/cmake/oxd_packaging.cmake")
    full="$version-$revision"
    arch=$(dpkg --print-architecture)
    triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
    lib="usr/lib/$triplet"
    if [ "$way" = debian_packages ]; then
        quiet cmake -S "$src" -B "$work/deb" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
            -DOXD_BUILD_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx"
        packages="liboxmdevcommon1 liboxmdevcommon-dev liboxccommon-standin1 liboxccommon-standin-dev"
    else
        # The suite's base library installed apart, as a suite builds against its own.
        quiet cmake -S "$src/base" -B "$work/base" -DCMAKE_CXX_COMPILER="$cxx"
        quiet cmake --build "$work/base"
        quiet cmake --install "$work/base" --prefix "$work/suite"
        quiet cmake -S "$src" -B "$work/deb" -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
            -DOXD_BUILD_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
            -DOXD_BASE_LIBRARY=external -DCMAKE_PREFIX_PATH="$work/suite"
        packages="liboxmdevcommon1 liboxmdevcommon-dev"
    fi
    quiet cmake --build "$work/deb"
    (cd "$work/deb" && quiet cpack -G DEB)
    deb() { echo "$work/deb/${1}_${full}_${arch}.deb"; }
    made=$(cd "$work/deb" && find . -maxdepth 1 -name '*.deb' -printf '%f\n' | sort | tr '\n' ' ')
    wanted=$(for p in $packages; do basename "$(deb "$p")"; done | sort | tr '\n' ' ')
    [ "$made" = "$wanted" ] || fail "packages made: '$made', wanted: '$wanted'"

    # Contents: every file of a package matches that package's pattern, the named files are there,
    # and no two packages hold the same path.
    declare -A allowed=(
        [liboxmdevcommon1]="^$lib/liboxmDevCommon\.so\.1(\.[0-9.]+)?$"
        [liboxmdevcommon-dev]="^(usr/include/oxmDevCommon/[a-zA-Z_]+\.h|$lib/liboxmDevCommon\.so|$lib/cmake/oxmDevCommon/oxmDevCommon[A-Za-z-]*\.cmake|$lib/pkgconfig/oxmDevCommon\.pc)$"
        [liboxccommon-standin1]="^($lib/liboxcCommon\.so\.1(\.[0-9.]+)?|usr/share/lintian/overrides/liboxccommon-standin1)$"
        [liboxccommon-standin-dev]="^(usr/include/oxcCommon\.h|usr/include/oxc_export\.h|$lib/liboxcCommon\.so|$lib/cmake/oxcCommon/oxcCommon[A-Za-z-]*\.cmake|$lib/pkgconfig/oxcCommon\.pc)$"
    )
    declare -A required=(
        [liboxmdevcommon1]="$lib/liboxmDevCommon.so.1"
        [liboxmdevcommon-dev]="usr/include/oxmDevCommon/oxmDevCommon.h $lib/liboxmDevCommon.so $lib/cmake/oxmDevCommon/oxmDevCommonConfig.cmake $lib/pkgconfig/oxmDevCommon.pc"
        [liboxccommon-standin1]="$lib/liboxcCommon.so.1"
        [liboxccommon-standin-dev]="usr/include/oxcCommon.h usr/include/oxc_export.h $lib/liboxcCommon.so $lib/cmake/oxcCommon/oxcCommonConfig.cmake $lib/pkgconfig/oxcCommon.pc"
    )
    for p in $packages; do
        dpkg-deb --fsys-tarfile "$(deb "$p")" | tar -t | sed 's|^\./||' | grep -v '/$' | sort >"$work/$p.list"
        doc="usr/share/doc/$p"
        while read -r path; do
            case $path in "$doc/copyright" | "$doc/changelog.Debian.gz") continue ;; esac
            [[ $path =~ ${allowed[$p]} ]] || fail "$p holds $path"
        done <"$work/$p.list"
        for path in ${required[$p]} "$doc/copyright" "$doc/changelog.Debian.gz"; do
            grep -qxF "$path" "$work/$p.list" || fail "$p has no $path"
        done
    done
    shared=$(cat "$work"/*.list | sort | uniq -d)
    [ -z "$shared" ] || fail "paths in more than one package: $shared"

    # Control fields: each package's relations, section, priority, maintainer and description.
    field() { dpkg-deb -f "$(deb "$1")" "$2"; }
    expect() { [ "$(field "$1" "$2")" = "$3" ] || fail "$1 $2: '$(field "$1" "$2")', wanted '$3'"; }
    expect liboxmdevcommon-dev Depends "liboxmdevcommon1 (= $full), liboxccommon-dev"
    depends=$(field liboxmdevcommon1 Depends)
    case ", $depends, " in *", libstdc++6 "*) ;; *) fail "runtime depends on '$depends', not computed by dpkg-shlibdeps" ;; esac
    case $depends in *standin*) fail "runtime depends on the stand-in by name: '$depends'" ;; esac
    for p in $packages; do
        case $p in *-dev) section=libdevel ;; *) section=libs ;; esac
        expect "$p" Section $section
        expect "$p" Priority optional
        case $(field "$p" Maintainer) in *@localhost*) fail "$p: maintainer at localhost" ;; esac
        [ "$(field "$p" Description | wc -l)" -ge 3 ] || fail "$p has no extended description"
        case $p in *standin*)
            field "$p" Description | tr '\n' ' ' | tr -s ' ' | grep -q 'stands in for the base library' ||
                fail "$p does not say what it stands in for"
            field "$p" Description | tr '\n' ' ' | tr -s ' ' | grep -q 'development and tests' || fail "$p does not say what it is for"
            ;;
        esac
    done
    if [ "$way" = debian_packages ]; then
        # The suite's own base library satisfies what the library needs, whatever its version.
        case ", $depends, " in *", liboxccommon1, "*) ;; *) fail "runtime depends on '$depends', not on liboxccommon1" ;; esac
        standin=$(sed -n 's/^ *project(oxcCommon VERSION \([0-9.]*\).*/\1/p' "$src/base/CMakeLists.txt")
        declare -A stands_for=([liboxccommon-standin1]=liboxccommon1 [liboxccommon-standin-dev]=liboxccommon-dev)
        for p in "${!stands_for[@]}"; do
            expect "$p" Provides "${stands_for[$p]} (= $standin)"
            expect "$p" Conflicts "${stands_for[$p]}"
            expect "$p" Replaces "${stands_for[$p]}"
        done
        expect liboxccommon-standin-dev Depends "liboxccommon-standin1 (= $full)"
    else
        case $depends in *liboxccommon*) fail "the suite's library is not from a package here: '$depends'" ;; esac
    fi

    # Control files: symbols from the export list, shlibs, the ldconfig trigger; the stand-in's
    # shlibs name the suite's package, which is what a package built against it then depends on.
    dpkg-deb -e "$(deb liboxmdevcommon1)" "$work/control"
    grep -q '^liboxmDevCommon.so.1 liboxmdevcommon1 #MINVER#' "$work/control/symbols" || fail "no symbols file"
    [ "$(grep -c '@Base' "$work/control/symbols")" -eq "$(grep -c . "$src/tests/abi/exports.txt")" ] ||
        fail "the symbols file does not list every exported name"
    grep -qx 'liboxmDevCommon 1 liboxmdevcommon1 (>= 1.0.0)' "$work/control/shlibs" || fail "runtime shlibs"
    grep -qx 'activate-noawait ldconfig' "$work/control/triggers" || fail "runtime: no ldconfig trigger"
    root="$work/root"
    for p in $packages; do dpkg-deb -x "$(deb "$p")" "$root"; done
    for p in $packages; do
        doc="$root/usr/share/doc/$p"
        head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
            fail "$p: the copyright file is not machine-readable"
        grep -qx 'License: Expat' "$doc/copyright" || fail "$p: the copyright file names no licence"
        gzip -dc "$doc/changelog.Debian.gz" | head -1 | grep -q "^oxmdevcommon ($full) " ||
            fail "$p: the changelog's top entry is not $full"
    done
    library=$(find "$root" -name 'liboxmDevCommon.so.1.*')
    readelf -d "$library" | grep -q 'SONAME.*\[liboxmDevCommon\.so\.1\]' || fail "SONAME is not liboxmDevCommon.so.1"
    readelf -d "$library" | grep -q 'NEEDED.*\[liboxcCommon\.so\.1\]' || fail "the library does not need liboxcCommon.so.1"
    sections=$(readelf -S "$library")
    case $sections in *.debug_* | *.symtab*) fail "the packaged library is not stripped" ;; esac
    nm -D --defined-only "$library" | awk '{print $3}' | LC_ALL=C sort | diff - "$src/tests/abi/exports.txt" >/dev/null ||
        fail "the packaged library exports other names than tests/abi/exports.txt"
    if [ "$way" = debian_packages ]; then
        dpkg-deb -e "$(deb liboxccommon-standin1)" "$work/standin_control"
        grep -qx 'liboxcCommon 1 liboxccommon1' "$work/standin_control/shlibs" || fail "stand-in shlibs"
        readelf -d "$root/$lib/liboxcCommon.so.1" | grep -q 'SONAME.*\[liboxcCommon\.so\.1\]' ||
            fail "the stand-in's SONAME is not liboxcCommon.so.1"
        export LD_LIBRARY_PATH="$root/$lib"
        consumer "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr"
        suite_files=$root
    else
        export LD_LIBRARY_PATH="$root/$lib:$work/suite/lib"
        consumer "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr;$work/suite"
        # The suite's files laid out as its packages would hold them.
        suite_files="$work/suite_files"
        mkdir -p "$suite_files/$lib" "$suite_files/usr/include"
        cp -a "$work/suite/lib"/liboxcCommon.so* "$suite_files/$lib/"
        cp -a "$work/suite/include/oxcCommon.h" "$suite_files/usr/include/"
    fi

    # dpkg itself on scratch systems, with the host's own libc6 and libstdc++6 recorded as
    # installed: the library's packages are installable beside the suite's base library packages
    # (made here from the stand-in's files at a lower version) and need a base library; the
    # suite's library is refused over an installed stand-in, and the stand-in, asked for by name,
    # removes the suite's package before it unpacks.
    system() {
        mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates" "$1/var/lib/dpkg/triggers"
        touch "$1/var/lib/dpkg/available"
        dpkg-query -s libc6 libgcc-s1 libstdc++6 >"$1/var/lib/dpkg/status"
    }
    suite_package() {
        local name=$1 dir="$work/suite_$1"
        shift
        mkdir -p "$dir/DEBIAN"
        for path in "$@"; do mkdir -p "$dir/$(dirname "$path")" && cp -a "$suite_files/$path" "$dir/$path"; done
        printf 'Package: %s\nVersion: 0.9-1\nArchitecture: %s\nMaintainer: Suite <suite@example.org>\nDescription: the suite base library\n' \
            "$name" "$arch" >"$dir/DEBIAN/control"
        quiet dpkg-deb -b "$dir" "$work/$name.deb"
    }
    # dpkg unpacks as root only; elsewhere this part says that it did not run.
    if [ "$(id -u)" -eq 0 ]; then
        suite_package liboxccommon1 "$lib/liboxcCommon.so.1" "$(cd "$suite_files" && echo "$lib"/liboxcCommon.so.1.*)"
        suite_package liboxccommon-dev usr/include/oxcCommon.h "$lib/liboxcCommon.so"
        ours="$(deb liboxmdevcommon1) $(deb liboxmdevcommon-dev)"
        system "$work/suite_system"
        # shellcheck disable=SC2086
        quiet dpkg --root="$work/suite_system" --unpack "$work/liboxccommon1.deb" "$work/liboxccommon-dev.deb" $ours
        quiet dpkg --root="$work/suite_system" --dry-run --configure -a
        owner=$(dpkg-query --root="$work/suite_system" -S "/$lib/liboxcCommon.so.1" 2>/dev/null)
        [ "$owner" = "liboxccommon1: /$lib/liboxcCommon.so.1" ] || fail "on the suite's system: $owner"
        if [ "$way" = debian_packages ]; then
            system "$work/bare_system"
            # shellcheck disable=SC2086
            quiet dpkg --root="$work/bare_system" --unpack $ours
            ! dpkg --root="$work/bare_system" --dry-run --configure -a >"$log" 2>&1 ||
                fail "the library configures on a system without any base library"
            grep -q 'depends on liboxccommon1' "$log" || { cat "$log"; fail "no unmet dependency on liboxccommon1"; }
            system "$work/standin_system"
            # shellcheck disable=SC2046
            quiet dpkg --root="$work/standin_system" --unpack $(for p in $packages; do deb "$p"; done)
            quiet dpkg --root="$work/standin_system" --dry-run --configure -a
            ! dpkg --root="$work/standin_system" --unpack "$work/liboxccommon1.deb" >"$log" 2>&1 ||
                fail "the suite's base library unpacked over the installed stand-in"
            grep -q 'liboxccommon-standin1 conflicts with liboxccommon1' "$log" ||
                { cat "$log"; fail "the stand-in does not conflict with liboxccommon1"; }
            # Asked for by name, the stand-in takes the suite's package's place as a whole.
            quiet dpkg --root="$work/suite_system" --unpack "$(deb liboxccommon-standin1)"
            grep -q 'will remove liboxccommon1 in favour of liboxccommon-standin1' "$log" ||
                { cat "$log"; fail "the stand-in did not replace the suite's package as a whole"; }
        fi
        scratch="installation on scratch systems checked"
    else
        echo "NOT RUN: dpkg on scratch systems (needs root)"
        scratch="dpkg on scratch systems NOT RUN (needs root)"
    fi

    # lintian: no error on any package; warnings are shown.
    # shellcheck disable=SC2046
    lintian --fail-on error $(for p in $packages; do deb "$p"; done) >"$log" 2>&1 ||
        { cat "$log"; fail "lintian found errors"; }
    warnings=$(grep -c '^W: ' "$log" || true)
    grep '^W: ' "$log" || true
    echo "Debian packages ($packages): contents, relations, dependencies ($depends), SONAME, symbols,"
    echo "$scratch; consumer ran; lintian: no error, $warnings warnings"
    ;;
*)
    echo "usage: check_consumers.sh WAY BUILD_DIR SOURCE_DIR CXX"
    exit 2
    ;;
esac
