# One static build of JUCE with VST3 hosting, shared by every program that loads the bundle as a
# host does (host-level tests, the render command). It never links the plug-in's own code.
add_library(sorv_host_juce STATIC)
target_link_libraries(sorv_host_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_dsp                    # the render command's clip reference uses the plug-in's kind of oversampler
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags
        sorv_juce_system_libs)
target_compile_definitions(sorv_host_juce
    PUBLIC
        JUCE_PLUGINHOST_VST3=1            # load VST3 bundles as a DAW does
        JUCE_PLUGINHOST_LADSPA=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0                   # the render command reads and writes files through libsndfile
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_STANDALONE_APPLICATION=1
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1)
# Consumers see JUCE's headers and switches exactly as the library was compiled with them; the
# headers as a system library's, so that our warnings stay about our code (the LV2 SDK that JUCE
# carries trips newer compilers' -Wparentheses in its own macros).
target_include_directories(sorv_host_juce SYSTEM INTERFACE $<TARGET_PROPERTY:sorv_host_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(sorv_host_juce INTERFACE $<TARGET_PROPERTY:sorv_host_juce,COMPILE_DEFINITIONS>)
set_target_properties(sorv_host_juce PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN TRUE)
