# Read by CPack for each generator it runs, after the settings of cmake/Packaging.cmake.
if(CPACK_GENERATOR STREQUAL "DEB")
    # Installed under /usr, stripped as Debian ships binaries; the tarball keeps its symbols.
    set(CPACK_STRIP_FILES ON)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
