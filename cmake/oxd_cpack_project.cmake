# Read by cpack before it makes the packages. Each Debian package's description starts with a
# summary of its own; without the project's summary CPack puts none in front of it.
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
