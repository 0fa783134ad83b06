# `cmake --install` puts the plug-ins where hosts look for them: the user's
# ~/.vst3 and ~/.lv2 by default, or the folders given in these two cache entries
# (for example /usr/local/lib/vst3 and /usr/local/lib/lv2 for all users).
if(NOT NVX30D_BUILD_PLUGIN)
    return()
endif()

set(NVX30D_VST3_INSTALL_DIR "$ENV{HOME}/.vst3" CACHE PATH "Folder the VST3 bundle is installed into")
set(NVX30D_LV2_INSTALL_DIR "$ENV{HOME}/.lv2" CACHE PATH "Folder the LV2 bundle is installed into")

install(DIRECTORY "${CMAKE_BINARY_DIR}/NVX30D_artefacts/$<CONFIG>/VST3/NVX30D.vst3"
        DESTINATION "${NVX30D_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS COMPONENT plugins)
install(DIRECTORY "${CMAKE_BINARY_DIR}/NVX30D_artefacts/$<CONFIG>/LV2/NVX30D.lv2"
        DESTINATION "${NVX30D_LV2_INSTALL_DIR}" USE_SOURCE_PERMISSIONS COMPONENT plugins)
