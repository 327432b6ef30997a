# What `cmake --install` and the tarball hold: the bundles in <prefix>/lib/vst3 and <prefix>/lib/lv2
# (where Linux hosts look, so not the multiarch libdir) and the render command in <prefix>/bin.
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:sorvandilumetrix_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "lib/vst3" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:sorvandilumetrix_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "lib/lv2" USE_SOURCE_PERMISSIONS)
if(TARGET sorvandilumetrix-render)
    install(TARGETS sorvandilumetrix-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

set(CPACK_GENERATOR "TGZ")
set(CPACK_PACKAGE_NAME "sorvandilumetrix")
set(CPACK_PACKAGE_VENDOR "tobrelunda")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sorvandilumetrix: a stereo clipper plug-in (VST3 and LV2), with an offline render command")
set(CPACK_PACKAGE_FILE_NAME "sorvandilumetrix-${PROJECT_VERSION}-linux-x86_64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# `package` builds everything first; this target builds only what goes into the tarball.
set(_sorv_packaged_targets sorvandilumetrix_VST3 sorvandilumetrix_LV2)
if(TARGET sorvandilumetrix-render)
    list(APPEND _sorv_packaged_targets sorvandilumetrix-render)
endif()
add_custom_target(sorvandilumetrix_tarball
    COMMAND "${CMAKE_CPACK_COMMAND}" -G TGZ --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Packing ${CPACK_PACKAGE_FILE_NAME}.tar.gz"
    VERBATIM)
add_dependencies(sorvandilumetrix_tarball ${_sorv_packaged_targets})
