# Settings shared by the project's own targets.

function(oxd_target_defaults target)
    if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
        if(OXD_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
        get_target_property(type ${target} TYPE)
        # A shared library must resolve every symbol it uses; the sanitizer runtimes come from the
        # executable, so the check is left to the plain build.
        if(type STREQUAL "SHARED_LIBRARY" AND NOT OXD_SANITIZE AND NOT OXD_SANITIZE_THREAD)
            target_link_options(${target} PRIVATE LINKER:-z,defs)
        endif()
        if(OXD_SANITIZE)
            target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                -fno-sanitize-recover=all -fno-omit-frame-pointer)
            target_link_options(${target} PRIVATE -fsanitize=address,undefined)
        endif()
        if(OXD_SANITIZE_THREAD)
            target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
            target_link_options(${target} PRIVATE -fsanitize=thread)
        endif()
    endif()
endfunction()
