# Debian packages through CPack: the runtime (liboxmdevcommon1, the shared library, and in bundled
# mode the stand-in base library it loads) and the development package (liboxmdevcommon-dev:
# headers, CMake package, .pc files), which depends on the runtime of the same version. Build them
# with `cpack -G DEB` in the build folder.
set(CPACK_PACKAGE_NAME oxmdevcommon)
set(CPACK_PACKAGE_VENDOR "oxmDevCommon developers")
set(CPACK_PACKAGE_CONTACT "oxmDevCommon developers <oxmdevcommon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME liboxmdevcommon${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The stand-in base library ships in the same package; dpkg-shlibdeps finds it there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/base)

# The symbols file, from the export list the suite checks: every exported name since 1.0.0.
file(STRINGS ${PROJECT_SOURCE_DIR}/tests/abi/exports.txt oxd_exports)
set(oxd_symbols "liboxmDevCommon.so.${PROJECT_VERSION_MAJOR} ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} #MINVER#\n")
foreach(symbol IN LISTS oxd_exports)
    string(APPEND oxd_symbols " ${symbol}@Base 1.0.0\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols "${oxd_symbols}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/debian/symbols ${PROJECT_BINARY_DIR}/debian/triggers)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME liboxmdevcommon-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_ARCHITECTURE all)

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
