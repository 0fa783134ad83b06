# Sanitizer and fuzzing builds. The flags go on every target of the build directory, JUCE's
# module code included unless NVX30D_SANITIZE_JUCE is OFF, because a sanitizer only sees memory
# and threads touched by code that was compiled with it.
#
#   NVX30D_SANITIZE=address   AddressSanitizer with UndefinedBehaviorSanitizer; any undefined
#                             behaviour stops the program, so a clean run means none was seen.
#   NVX30D_SANITIZE=thread    ThreadSanitizer.
#   NVX30D_FUZZ=ON            libFuzzer's coverage instrumentation on everything (clang only);
#                             the fuzz targets link libFuzzer's driver themselves.
set(NVX30D_SANITIZE "" CACHE STRING "Sanitizer for the whole build: address (with undefined), thread, or empty")
set_property(CACHE NVX30D_SANITIZE PROPERTY STRINGS "" address thread)
# Off: JUCE's module code is compiled plainly, in about a third of the time. AddressSanitizer
# still checks every access the project's own code makes, to memory from JUCE too, since every
# allocation goes through its allocator; what goes unchecked is JUCE's own code, and the fuzz
# targets get no coverage from inside it. ThreadSanitizer needs JUCE instrumented, or it cannot
# see the ordering that JUCE's own atomics give, so a thread build ignores the option.
option(NVX30D_SANITIZE_JUCE "Instrument JUCE's module code too in an AddressSanitizer or fuzzing build" ON)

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

# Called on the JUCE library once it is defined: drops the sanitizer and coverage flags from it
# when NVX30D_SANITIZE_JUCE is OFF.
function(nvx30d_exempt_juce_from_sanitizers target)
    if(NOT NVX30D_SANITIZE_JUCE AND NOT NVX30D_SANITIZE STREQUAL "thread")
        set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
    endif()
endfunction()
