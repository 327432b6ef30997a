# What `cmake --install`, the tarball and the Debian package hold: the bundles in <prefix>/lib/vst3
# and <prefix>/lib/lv2 (where Linux hosts look, so not the multiarch libdir), the render command in
# <prefix>/bin with its manual page and bash completion, the demo-input writer beside it (so that the
# manual's first examples run from any folder) with its manual page, and the copyright and changelog in
# <prefix>/share/doc/sorvandilumetrix. A plug-in's shared object is loaded, never run, so it is
# installed without execute bits, as Debian installs every shared object.
set(_sorv_plugin_file_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(_sorv_dir_permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${_sorv_dir_permissions})
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:sorvandilumetrix_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "lib/vst3"
        FILE_PERMISSIONS ${_sorv_plugin_file_permissions} DIRECTORY_PERMISSIONS ${_sorv_dir_permissions})
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:sorvandilumetrix_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "lib/lv2"
        FILE_PERMISSIONS ${_sorv_plugin_file_permissions} DIRECTORY_PERMISSIONS ${_sorv_dir_permissions})

set(_sorv_packaging "${PROJECT_SOURCE_DIR}/packaging")
set(_sorv_docs_dir "${CMAKE_BINARY_DIR}/packaging")
set(_sorv_changelog_gz "${_sorv_docs_dir}/changelog.gz")
# -n: no name or time stamp inside, so the same sources give the same package.
add_custom_command(OUTPUT "${_sorv_changelog_gz}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${_sorv_docs_dir}"
    COMMAND gzip -9nc "${_sorv_packaging}/changelog" > "${_sorv_changelog_gz}"
    DEPENDS "${_sorv_packaging}/changelog"
    VERBATIM)
set(_sorv_docs_outputs "${_sorv_changelog_gz}")
install(FILES "${_sorv_packaging}/copyright" "${_sorv_changelog_gz}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")

if(TARGET sorvandilumetrix-render)
    install(TARGETS sorvandilumetrix-render sorvandilumetrix-demo-signal RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
    set(_sorv_render_dir "${PROJECT_SOURCE_DIR}/tools/render")
    foreach(_sorv_page sorvandilumetrix-render sorvandilumetrix-demo-signal)
        set(_sorv_man_gz "${_sorv_docs_dir}/${_sorv_page}.1.gz")
        add_custom_command(OUTPUT "${_sorv_man_gz}"
            COMMAND "${CMAKE_COMMAND}" -E make_directory "${_sorv_docs_dir}"
            COMMAND gzip -9nc "${_sorv_render_dir}/man/${_sorv_page}.1" > "${_sorv_man_gz}"
            DEPENDS "${_sorv_render_dir}/man/${_sorv_page}.1"
            VERBATIM)
        list(APPEND _sorv_docs_outputs "${_sorv_man_gz}")
        install(FILES "${_sorv_man_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
    endforeach()
    # bash-completion loads a command's completion on first use from a file named after the command.
    install(FILES "${_sorv_render_dir}/completion/sorvandilumetrix-render"
            DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
endif()
add_custom_target(sorvandilumetrix_docs ALL DEPENDS ${_sorv_docs_outputs})

# `cmake --install --strip` (and the Debian package) strips the bundles' shared objects and the
# render command once everything is in place, as Debian strips its own packages: the symbols and the
# .comment and .note sections, keeping the dynamic symbols that hosts look up.
install(CODE "set(_sorv_strip \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE _sorv_objects
             "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/vst3/sorvandilumetrix.vst3/*.so"
             "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/lv2/sorvandilumetrix.lv2/*.so")
        foreach(_sorv_program sorvandilumetrix-render sorvandilumetrix-demo-signal)
            if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${_sorv_program}")
                list(APPEND _sorv_objects "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/${_sorv_program}")
            endif()
        endforeach()
        foreach(_sorv_object IN LISTS _sorv_objects)
            execute_process(COMMAND "${_sorv_strip}" --remove-section=.comment --remove-section=.note
                                    --strip-unneeded "${_sorv_object}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()
]])

# One CPack configuration for both packages; the targets below run the generator they need.
file(STRINGS "${_sorv_packaging}/description" _sorv_description)
list(POP_FRONT _sorv_description _sorv_synopsis)
list(JOIN _sorv_description "\n" _sorv_description)

set(CPACK_GENERATOR "TGZ")
set(CPACK_PACKAGE_NAME "sorvandilumetrix")
set(CPACK_PACKAGE_VENDOR "tobrelunda")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${_sorv_synopsis}")
set(CPACK_PACKAGE_FILE_NAME "sorvandilumetrix-${PROJECT_VERSION}-linux-x86_64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${_sorv_dir_permissions})
# Settings that only the Debian package takes (stripping) sit in a file CPack reads per generator.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/CPackGeneratorSettings.cmake")

# The Debian package, built by CPack's DEB generator rather than by hand with dpkg-deb: it lays
# out the tree from the same install rules as the tarball, writes md5sums and Installed-Size, and
# runs dpkg-shlibdeps for Depends.
set(SORV_DEB_MAINTAINER "tobrelunda <tobrelunda@example.org>" CACHE STRING
    "Maintainer field of the Debian package, \"Name <address>\"")
# A package is built for the Debian release it is built on: its libraries' names and versions
# (libavcodec59 on Debian 12, libavcodec61 on 13) are that release's. The version says which:
# 0.1.0~deb12, 0.1.0~deb13 (the one for the newer release sorts after, so an upgraded system takes it).
file(STRINGS /etc/os-release _sorv_os_release REGEX "^VERSION_ID=")
string(REGEX REPLACE "^VERSION_ID=\"?([0-9]+).*" "\\1" SORV_DEBIAN_RELEASE "${_sorv_os_release}")
if(NOT SORV_DEBIAN_RELEASE MATCHES "^[0-9]+$")
    set(SORV_DEBIAN_RELEASE 0)
endif()
set(SORV_DEB_VERSION "${PROJECT_VERSION}~deb${SORV_DEBIAN_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${SORV_DEB_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # sorvandilumetrix_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SORV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "sound")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${_sorv_description}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries with dlopen when an editor window opens, so dpkg-shlibdeps cannot see
# them. The render command and hosts running without a display never load them: recommended, not
# required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
include(CPack)

set(_sorv_packaged_targets sorvandilumetrix_VST3 sorvandilumetrix_LV2 sorvandilumetrix_docs)
if(TARGET sorvandilumetrix-render)
    list(APPEND _sorv_packaged_targets sorvandilumetrix-render sorvandilumetrix-demo-signal)
endif()
# `package` builds everything first; these targets build only what goes into the packages.
function(sorv_add_package_target name generator file)
    add_custom_target(${name}
        COMMAND "${CMAKE_CPACK_COMMAND}" -G ${generator} --config "${CMAKE_BINARY_DIR}/CPackConfig.cmake"
        WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
        COMMENT "Packing ${file}"
        VERBATIM)
    add_dependencies(${name} ${_sorv_packaged_targets})
endfunction()
sorv_add_package_target(sorvandilumetrix_tarball TGZ "sorvandilumetrix-${PROJECT_VERSION}-linux-x86_64.tar.gz")
if(TARGET sorvandilumetrix-render)
    sorv_add_package_target(sorvandilumetrix_deb DEB "sorvandilumetrix_${SORV_DEB_VERSION}_amd64.deb")
endif()
