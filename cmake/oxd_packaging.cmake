# Debian packages through CPack, one package per install component. Build them with
# `cpack -G DEB` in the build folder:
#   runtime              liboxmdevcommon1          the shared library
#   development          liboxmdevcommon-dev       headers, CMake package, .pc, the linker's link
#   standin_runtime      liboxccommon-standin1     the stand-in base library (bundled mode only)
#   standin_development  liboxccommon-standin-dev  its headers, CMake package, .pc and link
# The library's packages hold only this library's files. The stand-in's packages provide, conflict
# with and replace the suite's base library packages, and the library depends on the suite's names,
# so that the suite's own base library satisfies it and is never displaced by ours.
# A further package is one more oxd_debian_package() call with its install component.

set(OXD_PACKAGE_MAINTAINER "oxmDevCommon developers <oxmdevcommon@example.org>" CACHE STRING
    "The Maintainer field of the Debian packages and the signature of their changelog")
# The Debian revision; it goes with the top entry of cmake/debian/changelog.in.
set(OXD_DEBIAN_REVISION 1)
# The suite's base library packages, as Debian names them from the SONAME liboxcCommon.so.1.
set(OXD_BASE_RUNTIME_PACKAGE liboxccommon1)
set(OXD_BASE_DEV_PACKAGE liboxccommon-dev)

set(CPACK_PACKAGE_NAME oxmdevcommon)
set(CPACK_PACKAGE_VENDOR "oxmDevCommon developers")
set(CPACK_PACKAGE_CONTACT "${OXD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${OXD_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE oxmdevcommon)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debug information stays in the build tree; the packages ship stripped objects.
set(CPACK_STRIP_FILES ON)
# Each package has a summary of its own (see the file).
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/oxd_cpack_project.cmake)
set(CPACK_COMPONENTS_ALL)
set(oxd_debian_version ${PROJECT_VERSION}-${OXD_DEBIAN_REVISION})
set(oxd_debian_dir ${PROJECT_BINARY_DIR}/debian)

# What every package ships under usr/share/doc/<package>/: the copyright file in the
# machine-readable format, made from LICENSE, and the Debian changelog compressed as Debian does.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE oxd_license)
if(NOT oxd_license MATCHES "^MIT License\n")
    message(FATAL_ERROR "LICENSE is no longer the MIT licence: name its licence here")
endif()
if(NOT oxd_license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n")
    message(FATAL_ERROR "LICENSE has no 'Copyright (c) ...' line")
endif()
set(oxd_copyright_holders "${CMAKE_MATCH_1}")
string(FIND "${oxd_license}" "${CMAKE_MATCH_0}" oxd_at)
string(LENGTH "${CMAKE_MATCH_0}" oxd_length)
math(EXPR oxd_at "${oxd_at} + ${oxd_length}")
string(SUBSTRING "${oxd_license}" ${oxd_at} -1 oxd_license_text)
string(STRIP "${oxd_license_text}" oxd_license_text)
# A blank line in a field's continuation is a lone full stop; every line is indented by one space.
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" oxd_license_text "${oxd_license_text}")
string(REPLACE "\n" "\n " oxd_license_text "${oxd_license_text}")
file(WRITE ${oxd_debian_dir}/copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: ${PROJECT_NAME}\n"
    "Upstream-Contact: ${OXD_PACKAGE_MAINTAINER}\n"
    "\n"
    "Files: *\n"
    "Copyright: ${oxd_copyright_holders}\n"
    "License: Expat\n"
    " ${oxd_license_text}\n")

configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${oxd_debian_dir}/changelog @ONLY)
file(STRINGS ${oxd_debian_dir}/changelog oxd_changelog_top LIMIT_COUNT 1)
if(NOT oxd_changelog_top MATCHES "^oxmdevcommon \\(${oxd_debian_version}\\) ")
    message(WARNING "cmake/debian/changelog.in has no entry for ${oxd_debian_version} at the top; "
        "the packages' changelog does not match their version")
endif()
find_program(OXD_GZIP gzip)
if(OXD_GZIP)
    # -n leaves out the name and time, so the same changelog always compresses to the same bytes.
    execute_process(COMMAND ${OXD_GZIP} -9n -c ${oxd_debian_dir}/changelog
        OUTPUT_FILE ${oxd_debian_dir}/changelog.Debian.gz RESULT_VARIABLE oxd_gzip_result)
    if(NOT oxd_gzip_result EQUAL 0)
        message(FATAL_ERROR "gzip could not compress the Debian changelog")
    endif()
endif()

# Libraries of the packages being built, found by dpkg-shlibdeps through -l in a package build
# tree of the build folder (debian/<package>/, as debhelper lays it out), whose DEBIAN/ holds the
# shlibs and symbols files of that package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS)
set(oxd_debian_library_links)

# Declares the Debian package made from install COMPONENT:
#   oxd_debian_package(COMPONENT c NAME n SECTION s SUMMARY "..." DESCRIPTION "..."
#       [COMPONENT_DEPENDS c...] [DEPENDS d...] [PROVIDES p...] [CONFLICTS c...] [REPLACES r...]
#       [SHLIBDEPS] [LIBRARY target SHLIBS "line"] [SYMBOLS file] [CONTROL file...])
# DESCRIPTION is the extended description: lines under 80 columns, paragraphs apart by a blank
# line. COMPONENT_DEPENDS names components whose packages this one needs at the same version.
# LIBRARY names a shared library the package holds: its shlibs line goes into the control files
# and the package build tree, with SYMBOLS if given, and ldconfig is triggered on install.
function(oxd_debian_package)
    cmake_parse_arguments(PARSE_ARGV 0 arg "SHLIBDEPS"
        "COMPONENT;NAME;SECTION;SUMMARY;DESCRIPTION;LIBRARY;SHLIBS;SYMBOLS"
        "COMPONENT_DEPENDS;DEPENDS;PROVIDES;CONFLICTS;REPLACES;CONTROL")
    string(TOUPPER ${arg_COMPONENT} component)
    set(prefix CPACK_DEBIAN_${component})
    set(${prefix}_PACKAGE_NAME ${arg_NAME} PARENT_SCOPE)
    set(${prefix}_PACKAGE_SECTION ${arg_SECTION} PARENT_SCOPE)
    set(${prefix}_DESCRIPTION "${arg_SUMMARY}\n${arg_DESCRIPTION}" PARENT_SCOPE)
    set(CPACK_COMPONENT_${component}_DEPENDS ${arg_COMPONENT_DEPENDS} PARENT_SCOPE)
    foreach(field DEPENDS PROVIDES CONFLICTS REPLACES)
        if(arg_${field})
            list(JOIN arg_${field} ", " value)
            set(${prefix}_PACKAGE_${field} "${value}" PARENT_SCOPE)
        endif()
    endforeach()
    set(${prefix}_PACKAGE_SHLIBDEPS ${arg_SHLIBDEPS} PARENT_SCOPE)

    set(control ${arg_CONTROL})
    if(arg_LIBRARY)
        set(tree ${oxd_debian_dir}/${arg_NAME})
        file(WRITE ${tree}/DEBIAN/shlibs "${arg_SHLIBS}\n")
        file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
        list(APPEND control ${tree}/DEBIAN/shlibs ${tree}/DEBIAN/triggers)
        if(arg_SYMBOLS)
            configure_file(${arg_SYMBOLS} ${tree}/DEBIAN/symbols COPYONLY)
            list(APPEND control ${tree}/DEBIAN/symbols)
        endif()
        set(libdir ${tree}/usr/${CMAKE_INSTALL_LIBDIR})
        list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${libdir})
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
            ${CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS} PARENT_SCOPE)
        set(link ${libdir}/$<TARGET_SONAME_FILE_NAME:${arg_LIBRARY}>)
        list(APPEND oxd_debian_library_links
            COMMAND ${CMAKE_COMMAND} -E make_directory ${libdir}
            COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_SONAME_FILE:${arg_LIBRARY}> ${link})
        set(oxd_debian_library_links ${oxd_debian_library_links} PARENT_SCOPE)
    endif()
    if(control)
        set(${prefix}_PACKAGE_CONTROL_EXTRA ${control} PARENT_SCOPE)
    endif()

    set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${arg_NAME})
    install(FILES ${oxd_debian_dir}/copyright DESTINATION ${doc} COMPONENT ${arg_COMPONENT}
        EXCLUDE_FROM_ALL)
    if(EXISTS ${oxd_debian_dir}/changelog.Debian.gz)
        install(FILES ${oxd_debian_dir}/changelog.Debian.gz DESTINATION ${doc}
            COMPONENT ${arg_COMPONENT} EXCLUDE_FROM_ALL)
    endif()
    set(CPACK_COMPONENTS_ALL ${CPACK_COMPONENTS_ALL} ${arg_COMPONENT} PARENT_SCOPE)
endfunction()

set(oxd_about_library [=[
oxmDevCommon gives the device modules of a printer-administration suite
lists of seven record kinds that own deep copies of their elements, behind
one fixed interface, and an SNMP setting with embedded device defaults:
community (SNMPv1/v2c) and USM (SNMPv3) views, and operations that copy the
defaults into live values per item, per group or all at once.]=])
set(oxd_about_standin [=[
The library in this package stands in for the base library of the
printer-administration suite (liboxcCommon.so.1), so that oxmDevCommon
builds, runs and is tested where the suite is not installed. It implements
only what oxmDevCommon relies upon: it is not the suite's base library and is
meant for development and tests, not for systems that run the suite.
.
It provides, conflicts with and replaces the suite's package of the same
library, so that the two are never installed together. Nothing depends on it
by name: packages built against it depend on the suite's package name, which
the suite's own library satisfies.]=])
string(REPLACE "\n.\n" "\n\n" oxd_about_standin "${oxd_about_standin}")
set(oxd_dev_files "This package holds the headers, the CMake package and the pkg-config file.")

# The library's symbols file, from the export list the suite checks: every exported name since
# 1.0.0.
set(oxd_runtime_package liboxmdevcommon${PROJECT_VERSION_MAJOR})
file(STRINGS ${PROJECT_SOURCE_DIR}/tests/abi/exports.txt oxd_exports)
string(CONCAT oxd_symbols
    "liboxmDevCommon.so.${PROJECT_VERSION_MAJOR} ${oxd_runtime_package} #MINVER#\n"
    "* Build-Depends-Package: liboxmdevcommon-dev\n")
foreach(symbol IN LISTS oxd_exports)
    string(APPEND oxd_symbols " ${symbol}@Base 1.0.0\n")
endforeach()
file(WRITE ${oxd_debian_dir}/oxmDevCommon.symbols "${oxd_symbols}")

oxd_debian_package(COMPONENT runtime NAME ${oxd_runtime_package} SECTION libs
    SUMMARY "owned-element lists and SNMP settings for printer device modules"
    DESCRIPTION "${oxd_about_library}\n\nThis package holds the shared library."
    SHLIBDEPS LIBRARY oxmDevCommon
    SHLIBS "liboxmDevCommon ${PROJECT_VERSION_MAJOR} ${oxd_runtime_package} (>= 1.0.0)"
    SYMBOLS ${oxd_debian_dir}/oxmDevCommon.symbols)
oxd_debian_package(COMPONENT development NAME liboxmdevcommon-dev SECTION libdevel
    SUMMARY "owned-element lists and SNMP settings for printer device modules (headers)"
    DESCRIPTION "${oxd_about_library}\n\n${oxd_dev_files}"
    COMPONENT_DEPENDS runtime DEPENDS ${OXD_BASE_DEV_PACKAGE})

if(OXD_BASE_LIBRARY STREQUAL "bundled")
    get_target_property(oxd_standin_version oxcCommon VERSION)
    oxd_debian_package(COMPONENT standin_runtime NAME liboxccommon-standin1 SECTION libs
        SUMMARY "stand-in for the suite's base library, for development and tests"
        DESCRIPTION "${oxd_about_standin}\n\nThis package holds the shared library."
        SHLIBDEPS LIBRARY oxcCommon SHLIBS "liboxcCommon 1 ${OXD_BASE_RUNTIME_PACKAGE}"
        PROVIDES "${OXD_BASE_RUNTIME_PACKAGE} (= ${oxd_standin_version})"
        CONFLICTS ${OXD_BASE_RUNTIME_PACKAGE} REPLACES ${OXD_BASE_RUNTIME_PACKAGE})
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/liboxccommon-standin1.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME liboxccommon-standin1
        COMPONENT standin_runtime EXCLUDE_FROM_ALL)
    oxd_debian_package(COMPONENT standin_development NAME liboxccommon-standin-dev SECTION libdevel
        SUMMARY "stand-in for the suite's base library, for development and tests (headers)"
        DESCRIPTION "${oxd_about_standin}\n\n${oxd_dev_files}"
        COMPONENT_DEPENDS standin_runtime
        PROVIDES "${OXD_BASE_DEV_PACKAGE} (= ${oxd_standin_version})"
        CONFLICTS ${OXD_BASE_DEV_PACKAGE} REPLACES ${OXD_BASE_DEV_PACKAGE})
else()
    # The suite's library, wherever it is, is found by dpkg-shlibdeps; installed from the suite's
    # package, it gives the dependency.
    get_target_property(oxd_base_target ${OXD_BASE_TARGET} ALIASED_TARGET)
    if(NOT oxd_base_target)
        set(oxd_base_target ${OXD_BASE_TARGET})
    endif()
    get_target_property(oxd_base_location ${oxd_base_target} LOCATION)
    if(oxd_base_location)
        get_filename_component(oxd_base_dir ${oxd_base_location} DIRECTORY)
        list(APPEND CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${oxd_base_dir})
    endif()
endif()

# The printer module's programs, their manual pages and the exporter's service (see
# cmake/oxd_programs.cmake), when this build makes the module.
if(TARGET oxd_printer_module)
    set(oxd_tools_control)
    if(TARGET oxd_printer_exporter)
        # A file under /etc is the administrator's: dpkg keeps their changes on an upgrade.
        file(WRITE ${oxd_debian_dir}/oxd-printer-tools/DEBIAN/conffiles
            "/etc/default/oxd-printer-exporter\n")
        list(APPEND oxd_tools_control ${oxd_debian_dir}/oxd-printer-tools/DEBIAN/conffiles)
        install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/oxd-printer-tools.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME oxd-printer-tools
            COMPONENT tools EXCLUDE_FROM_ALL)
    endif()
    oxd_debian_package(COMPONENT tools NAME oxd-printer-tools SECTION net
        SUMMARY "printer fleet reader, monitoring plugin and Prometheus exporter over SNMP"
        DESCRIPTION [=[
Programs that read printers over SNMP (SNMPv2c, or SNMPv3 with a USM user)
through oxmDevCommon: their identity, device and printer status,
detected-error bits, page count, marker supplies, input trays and alerts.
Credentials come from the environment or a profiles file, never from the
command line.

 * oxd_printer_module reads a fleet of printers at once and reports each as a
   table or as one JSON line, optionally writing sysContact, sysName or
   sysLocation first;
 * check_oxd_printer judges one printer for Nagios, Icinga and their kin,
   with a status line, performance data and the monitoring exit status;
 * oxd_printer_exporter answers Prometheus's probes of printers; it runs as
   the service oxd-printer-exporter, on loopback unless told otherwise, as a
   dynamic user with a read-only system, and takes its options and secrets
   from /etc/default/oxd-printer-exporter.

Installing the package starts no service: once its settings are in place,
systemctl enable --now oxd-printer-exporter starts the exporter.]=]
        SHLIBDEPS CONTROL ${oxd_tools_control})
endif()

# The links into the package build trees, made on every build so that they follow the libraries.
add_custom_target(oxd_debian_trees ALL ${oxd_debian_library_links} VERBATIM)
if(OXD_BASE_LIBRARY STREQUAL "bundled")
    add_dependencies(oxd_debian_trees oxcCommon)
endif()
add_dependencies(oxd_debian_trees oxmDevCommon)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
