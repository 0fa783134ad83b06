# Strict warnings for the project's own targets. JUCE headers come in as SYSTEM
# includes, so their warnings never stop our build.
function(nvx30d_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
    if(NVX30D_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()
