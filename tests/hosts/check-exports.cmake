# Fails unless the shared library LIBRARY exports exactly the symbols in EXPECTED (a list
# joined with commas): `nm -D --defined-only` lists what a host's loader can see.
#   cmake -DNM=<nm> -DLIBRARY=<file.so> -DEXPECTED=a,b -P check-exports.cmake
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(exported "")
foreach(line IN LISTS lines)
    # Lines are "<address> <type> <name>"; the name may carry a version suffix.
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] ([^@ ]+)")
        list(APPEND exported ${CMAKE_MATCH_1})
    endif()
endforeach()
list(SORT exported)
string(REPLACE "," ";" expected "${EXPECTED}")
list(SORT expected)
if(NOT exported STREQUAL expected)
    string(REPLACE ";" "\n  " shown "${exported}")
    message(FATAL_ERROR "${LIBRARY} exports:\n  ${shown}\nexpected only: ${EXPECTED}")
endif()
message(STATUS "${LIBRARY} exports only ${EXPECTED}")
