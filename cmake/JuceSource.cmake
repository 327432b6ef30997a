# Finds JUCE 8.0.6: by default the Debian module-source packages that scripts/bootstrap
# extracts into .cache/, or an upstream JUCE source tree given with -DSORV_JUCE_DIR=<path>.
set(SORV_JUCE_DIR "" CACHE PATH "An upstream JUCE 8.0.6 source tree to build against instead of the Debian packages")
set(SORV_JUCE_PACKAGE_ROOT "${PROJECT_SOURCE_DIR}/.cache/juce-8.0.6+ds-2" CACHE PATH
    "Where scripts/bootstrap extracted the Debian juce-modules-source packages")

if(SORV_JUCE_DIR)
    add_subdirectory("${SORV_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
    set(SORV_JUCE_STRIPPED_CODECS OFF)
else()
    set(_juce_cmake_dir "${SORV_JUCE_PACKAGE_ROOT}/usr/lib/x86_64-linux-gnu/cmake/JUCE-8.0.6")
    if(NOT EXISTS "${_juce_cmake_dir}/JUCEUtils.cmake")
        message(FATAL_ERROR "JUCE 8.0.6 not found in ${SORV_JUCE_PACKAGE_ROOT}: run scripts/bootstrap, "
                            "or pass -DSORV_JUCE_DIR=<an upstream JUCE 8.0.6 tree>")
    endif()
    set(JUCE_MODULES_DIR "${SORV_JUCE_PACKAGE_ROOT}/usr/share/juce/modules" CACHE INTERNAL "The path to JUCE modules")
    # JUCE's CMake API without the package's prebuilt helpers: they need a newer glibc than
    # bookworm's, so the VST3 manifest helper is built from source by JUCEUtils instead.
    include("${_juce_cmake_dir}/JUCEModuleSupport.cmake")
    include("${_juce_cmake_dir}/JUCEUtils.cmake")
    foreach(_module IN ITEMS juce_core juce_events juce_data_structures juce_graphics juce_gui_basics
                             juce_gui_extra juce_audio_basics juce_audio_processors juce_audio_formats
                             juce_audio_devices juce_audio_utils juce_audio_plugin_client juce_dsp)
        juce_add_module("${JUCE_MODULES_DIR}/${_module}" ALIAS_NAMESPACE juce)
    endforeach()
    # Debian removes JUCE's bundled zlib, libpng, libjpeg, FLAC and Vorbis: link bookworm's (neither
    # the plug-in nor the render command uses JUCE's FLAC or Vorbis code; the render reads files through libsndfile).
    set(SORV_JUCE_STRIPPED_CODECS ON)
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(SORV_SYSTEM_CODECS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)

# Link this to every target that contains JUCE module code.
add_library(sorv_juce_system_libs INTERFACE)
if(SORV_JUCE_STRIPPED_CODECS)
    target_link_libraries(sorv_juce_system_libs INTERFACE PkgConfig::SORV_SYSTEM_CODECS)
endif()
