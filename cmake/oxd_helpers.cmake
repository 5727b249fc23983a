# Settings shared by the project's own targets, and the pkg-config file installer.

# The language standard, warnings and sanitizers of every target the project builds.
function(oxd_target_defaults target)
    set_target_properties(${target} PROPERTIES
        CXX_STANDARD 17
        CXX_STANDARD_REQUIRED ON
        CXX_EXTENSIONS OFF)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
        # Paths in the debug information relative to the source tree, so that a build in another
        # folder records the same (the ABI baseline is compared byte for byte).
        target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
        if(OXD_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
        get_target_property(type ${target} TYPE)
        # A shared library must resolve every symbol it uses; the sanitizer runtimes come from the
        # executable, so the check is left to the plain build.
        if(type STREQUAL "SHARED_LIBRARY" AND NOT OXD_SANITIZE AND NOT OXD_SANITIZE_THREAD)
            target_link_options(${target} PRIVATE LINKER:-z,defs)
        endif()
        # With the sanitizers, the standard library's own checks too: an index past a vector's
        # end, front() of an empty one, which AddressSanitizer misses within a block's capacity.
        if(OXD_SANITIZE)
            target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                -fno-sanitize-recover=all -fno-omit-frame-pointer -D_GLIBCXX_ASSERTIONS)
            target_link_options(${target} PRIVATE -fsanitize=address,undefined)
        endif()
        if(OXD_SANITIZE_THREAD)
            target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
            target_link_options(${target} PRIVATE -fsanitize=thread)
        endif()
    endif()
endfunction()

# Configures NAME.pc from TEMPLATE and installs it with the development files (the component
# `development`, or the one given third). The file finds its prefix relative to itself, so an
# installed tree can be moved.
function(oxd_install_pc name template)
    set(component development)
    if(ARGC GREATER 2)
        set(component ${ARGV2})
    endif()
    set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
    file(RELATIVE_PATH OXD_PC_TO_PREFIX /${pc_dir} /)
    string(REGEX REPLACE "/$" "" OXD_PC_TO_PREFIX "${OXD_PC_TO_PREFIX}")
    configure_file(${template} ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc DESTINATION ${pc_dir} COMPONENT ${component})
endfunction()
