# JUCE's module code compiled into one static library. The plug-in and most tools share
# nvx30d_juce, built without plug-in hosting, so the plug-in binaries carry no host code
# (VST3 and LV2 hosting bring lilv, serd, sord and zix with them). Only the tools that load
# built plug-ins link a second library with hosting on.
#
#   nvx30d_add_juce_library(<name> [HOSTING] MODULES <juce module>...)
function(nvx30d_add_juce_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "HOSTING" "" "MODULES")
    set(hosting 0)
    if(arg_HOSTING)
        set(hosting 1)
    endif()
    list(TRANSFORM arg_MODULES PREPEND juce:: OUTPUT_VARIABLE modules)

    add_library(${name} STATIC)
    target_link_libraries(${name}
        PRIVATE ${modules}
        PUBLIC juce::juce_recommended_config_flags)
    target_compile_definitions(${name}
        PUBLIC
            JUCE_WEB_BROWSER=0
            JUCE_USE_CURL=0
            JUCE_VST3_CAN_REPLACE_VST2=0
            JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=0
            JUCE_PLUGINHOST_VST3=${hosting}
            JUCE_PLUGINHOST_LV2=${hosting}
            JUCE_DISPLAY_SPLASH_SCREEN=0
            JUCE_REPORT_APP_USAGE=0
            JUCE_MODAL_LOOPS_PERMITTED=1
        INTERFACE
            $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    if(APPLE)
        target_compile_definitions(${name} PUBLIC JucePlugin_Build_AU=1)
    endif()
    target_include_directories(${name} SYSTEM INTERFACE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_libraries(${name} PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS PkgConfig::NVX30D_CODECS)
    endif()
endfunction()
