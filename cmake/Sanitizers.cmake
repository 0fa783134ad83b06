# Sanitizer and fuzzing builds. The flags go on every target of the build directory, JUCE's
# module code included, because a sanitizer only sees memory and threads touched by code that
# was compiled with it.
#
#   NVX30D_SANITIZE=address   AddressSanitizer with UndefinedBehaviorSanitizer; any undefined
#                             behaviour stops the program, so a clean run means none was seen.
#   NVX30D_SANITIZE=thread    ThreadSanitizer.
#   NVX30D_FUZZ=ON            libFuzzer's coverage instrumentation on everything (clang only);
#                             the fuzz targets link libFuzzer's driver themselves.
set(NVX30D_SANITIZE "" CACHE STRING "Sanitizer for the whole build: address (with undefined), thread, or empty")
set_property(CACHE NVX30D_SANITIZE PROPERTY STRINGS "" address thread)

set(nvx30d_sanitizer_flags "")
if(NVX30D_SANITIZE STREQUAL "address")
    set(nvx30d_sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(NVX30D_SANITIZE STREQUAL "thread")
    set(nvx30d_sanitizer_flags -fsanitize=thread)
elseif(NOT NVX30D_SANITIZE STREQUAL "")
    message(FATAL_ERROR "NVX30D_SANITIZE is '${NVX30D_SANITIZE}'; expected address, thread or empty")
endif()

# Line tables are all a sanitizer's stack traces need, and full debug information would
# double the time these builds take.
if(nvx30d_sanitizer_flags)
    add_compile_options(${nvx30d_sanitizer_flags} -fno-omit-frame-pointer -g1)
    add_link_options(${nvx30d_sanitizer_flags})
endif()

if(NVX30D_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "NVX30D_FUZZ needs clang for libFuzzer; found ${CMAKE_CXX_COMPILER_ID}")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
