# JUCE's LV2 helper loads the plug-in after each link to write its Turtle files, and the
# instance it makes writes the preset folder (Default.rcp and the factory presets) into the
# documents folder. Here the helper runs with a home of its own inside the build folder, so
# a build never touches the user's files.
#
# juce_add_plugin runs the executable target named juce_lv2_helper and makes its own only
# when there is none. Include this file before juce_add_plugin: it builds JUCE's helper
# under another name and defines juce_lv2_helper as a script that runs it in that home.
if(TARGET juce_lv2_helper OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

get_target_property(nvx30d_juce_module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
add_executable(nvx30d_lv2_turtle_dump
    "${nvx30d_juce_module_path}/juce_audio_plugin_client/LV2/juce_LV2TurtleDumpProgram.cpp")
target_compile_features(nvx30d_lv2_turtle_dump PRIVATE cxx_std_17)
set_target_properties(nvx30d_lv2_turtle_dump PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
target_link_libraries(nvx30d_lv2_turtle_dump PRIVATE ${CMAKE_DL_LIBS} Threads::Threads)

set(NVX30D_LV2_HELPER_HOME "${CMAKE_BINARY_DIR}/lv2-helper-home")
set(nvx30d_lv2_helper_script "${CMAKE_BINARY_DIR}/lv2-helper-in-build-home.sh")
# HOME decides the documents folder (~/Documents, or what ~/.config/user-dirs.dirs names)
# and the settings folders; the XDG variables and TMPDIR cover what other libraries read.
# What the instance prints (the model files it deletes) goes to a log, shown on failure.
file(GENERATE OUTPUT "${nvx30d_lv2_helper_script}"
    CONTENT "#!/bin/sh
home='${NVX30D_LV2_HELPER_HOME}'
log=\"$home/helper.log\"
mkdir -p \"$home/.config\" \"$home/.local/share\" \"$home/.cache\" \"$home/tmp\" || exit 1
if ! HOME=\"$home\" XDG_CONFIG_HOME=\"$home/.config\" XDG_DATA_HOME=\"$home/.local/share\" \\
     XDG_CACHE_HOME=\"$home/.cache\" XDG_DOCUMENTS_DIR=\"$home/Documents\" TMPDIR=\"$home/tmp\" \\
     '$<TARGET_FILE:nvx30d_lv2_turtle_dump>' \"$@\" >\"$log\" 2>&1; then
    cat \"$log\" >&2
    exit 1
fi
"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_executable(juce_lv2_helper IMPORTED)
set_target_properties(juce_lv2_helper PROPERTIES IMPORTED_LOCATION "${nvx30d_lv2_helper_script}")
