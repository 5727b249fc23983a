# The printer module's programs, their manual pages and the exporter's service, all in the install
# component `tools`, each where Debian puts it:
#   oxd_printer_module, oxd_printer_exporter   bin/
#   check_oxd_printer                          lib/nagios/plugins/ (no multiarch triplet, as the
#                                              monitoring plugins have it)
#   manual pages, from module/man/*.1.md       share/man/man1/, compressed with gzip -9n
#   oxd-printer-exporter.service               lib/systemd/system/
#   its settings, oxd-printer-exporter         the prefix's etc/default/ (/etc/default/ for /usr),
#                                              mode 0640
# A program's rules apply only when this build makes it. What was installed is listed in
# tools.txt of the build folder, one "kind path" a line, for the package test to check against.

set(OXD_INSTALL_PLUGINDIR lib/nagios/plugins CACHE STRING
    "Where check_oxd_printer is installed, under the prefix")
set(oxd_programs_dir ${PROJECT_SOURCE_DIR}/module)
set(oxd_tools_list)

find_program(OXD_PANDOC pandoc)
if(NOT OXD_PANDOC)
    message(WARNING "pandoc not found: the programs' manual pages are not built or installed")
endif()
find_program(OXD_GZIP gzip)

# Installs program into destination, with a run path to the library relative to itself so that an
# installed tree can be moved, and its manual page from module/man/<program>.1.md.
function(oxd_install_program program destination)
    if(NOT TARGET ${program})
        return()
    endif()
    file(RELATIVE_PATH to_libdir /${destination} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        # The programs meet the network: every symbol bound at start, the tables then read-only.
        target_link_options(${program} PRIVATE LINKER:-z,relro LINKER:-z,now)
    endif()
    install(TARGETS ${program} RUNTIME DESTINATION ${destination} COMPONENT tools)
    set(list "program ${destination}/${program}")

    set(source ${oxd_programs_dir}/man/${program}.1.md)
    if(NOT EXISTS ${source})
        message(WARNING "${program} has no manual page: module/man/${program}.1.md is missing")
    elseif(OXD_PANDOC AND OXD_GZIP)
        # No date in the page's header and none in the compressed file (-n): the same source
        # always makes the same bytes.
        set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${OXD_PANDOC} --standalone --from markdown --to man ${source} --output ${page}
            COMMAND ${OXD_GZIP} -9n --force --keep ${page}
            DEPENDS ${source} VERBATIM
            COMMENT "Manual page ${program}(1)")
        add_custom_target(${program}_man_page ALL DEPENDS ${page}.gz)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
        list(APPEND list "man_page ${CMAKE_INSTALL_MANDIR}/man1/${program}.1.gz")
    endif()
    set(oxd_tools_list ${oxd_tools_list} ${list} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
oxd_install_program(oxd_printer_module ${CMAKE_INSTALL_BINDIR})
oxd_install_program(check_oxd_printer ${OXD_INSTALL_PLUGINDIR})
oxd_install_program(oxd_printer_exporter ${CMAKE_INSTALL_BINDIR})

if(TARGET oxd_printer_exporter)
    # The unit names the program and the settings where this install puts them, and the settings'
    # folder follows GNUInstallDirs (/etc/default/ for /usr): both are found at install time, so
    # that an install into another prefix (--prefix) writes nothing outside that prefix and says so
    # in the unit. The settings hold secrets: readable by root alone, who reads them (systemd).
    string(CONFIGURE [[
        if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
            set(oxd_default_dir /etc/default)
        else()
            set(oxd_default_dir ${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_SYSCONFDIR@/default)
        endif()
        set(OXD_EXPORTER_DEFAULT_FILE ${oxd_default_dir}/oxd-printer-exporter)
        set(OXD_EXPORTER_PROGRAM ${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/oxd_printer_exporter)
        configure_file(@oxd_programs_dir@/systemd/oxd-printer-exporter.service.in
            @PROJECT_BINARY_DIR@/systemd/oxd-printer-exporter.service @ONLY)
        file(INSTALL DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system TYPE FILE
            FILES @PROJECT_BINARY_DIR@/systemd/oxd-printer-exporter.service)
        file(INSTALL DESTINATION ${oxd_default_dir} TYPE FILE RENAME oxd-printer-exporter
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
            FILES @oxd_programs_dir@/systemd/oxd-printer-exporter.default)
    ]] oxd_service_install @ONLY)
    install(CODE "${oxd_service_install}" COMPONENT tools)
    list(APPEND oxd_tools_list "unit lib/systemd/system/oxd-printer-exporter.service"
        "settings ${CMAKE_INSTALL_SYSCONFDIR}/default/oxd-printer-exporter")
endif()

list(JOIN oxd_tools_list "\n" oxd_tools_text)
file(WRITE ${PROJECT_BINARY_DIR}/tools.txt "${oxd_tools_text}\n")
