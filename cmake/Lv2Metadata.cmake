# Finishes the Turtle files that JUCE's LV2 helper writes into the bundle after every link,
# so hosts classify the plug-in and validators accept its data. Run in script mode:
#   cmake -DBUNDLE=<path/NVX30D.lv2> -DLICENSE_URI=<uri> -P Lv2Metadata.cmake
# Every edit leaves already finished text alone, so running it twice changes nothing.
#
# - The plug-in's class: JUCE writes only lv2:Plugin; hosts sort a leveling amplifier
#   under lv2:CompressorPlugin (in both files, so hosts that read only the manifest see it).
#   The description also makes it a doap:Project, the class that doap:maintainer and
#   doap:release belong to.
# - A licence (doap:license), which JUCE never writes.
# - Parameter bounds, defaults and scale points as decimals: JUCE prints whole numbers
#   such as "24" or "-24", which Turtle reads as xsd:integer, while the parameters are
#   typed atom:Float.
# - The maintainer's mailbox: JUCE writes the bare address, which Turtle reads as a relative
#   URI; it becomes a mailto: URI (an empty one is dropped).
# - The UI: ui:noUserResize is a feature, not extension data, and the editor can be resized;
#   opts:interface is extension data, not a feature. Both are dropped from the wrong lists.
# - JUCE writes one preset per program, holding only the program's number. A single one
#   stands for the state the plug-in already has: choosing it in a host's preset menu would
#   change nothing, so it is dropped. Several are kept.

if(NOT BUNDLE OR NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "Lv2Metadata.cmake: BUNDLE must name the .lv2 bundle folder, got '${BUNDLE}'")
endif()
if(NOT LICENSE_URI)
    message(FATAL_ERROR "Lv2Metadata.cmake: LICENSE_URI is not set")
endif()

function(nvx30d_rewrite file)
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "Lv2Metadata.cmake: ${file} is missing; did JUCE's LV2 helper run?")
    endif()
    file(READ "${file}" text)
    set(original "${text}")

    string(REPLACE "\ta lv2:Plugin ;" "\ta lv2:Plugin , lv2:CompressorPlugin ;" text "${text}")
    string(REPLACE "\ta lv2:Plugin , lv2:CompressorPlugin ;\n\tdoap:name"
                   "\ta lv2:Plugin , lv2:CompressorPlugin , doap:Project ;\n\tdoap:name" text "${text}")
    string(REGEX REPLACE "\t\tfoaf:mbox <> ;\n" "" text "${text}")
    string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" text "${text}")
    string(REPLACE "\t\tui:noUserResize ,\n" "" text "${text}")
    string(REPLACE "\t\tui:resize ,\n\t\topts:interface ,\n\t\topts:options ;"
                   "\t\tui:resize ,\n\t\topts:options ;" text "${text}")

    # A whole number right after one of these predicates, not followed by more of a number.
    string(REGEX REPLACE "(lv2:default|lv2:minimum|lv2:maximum|rdf:value) (-?[0-9]+)([^.0-9eE])"
                         "\\1 \\2.0\\3" text "${text}")

    # Semicolons go in classes, as CMake would split the pattern at them; brackets are escaped.
    set(program_preset "<[^>\n]*>\n\ta pset:Preset [;]\n\tlv2:appliesTo <[^>\n]*> [;]\n\trdfs:label \"[^\"\n]*\" [;]\n\tstate:state \\[ <[^>\n]*:Program> \"[0-9]+\"..xsd:int [;] \\] [.]\n\n?")
    string(REGEX MATCHALL "a pset:Preset" presets "${text}")
    list(LENGTH presets num_presets)
    if(num_presets EQUAL 1)
        string(REGEX REPLACE "${program_preset}" "" text "${text}")
    endif()

    if(text MATCHES "doap:name" AND NOT text MATCHES "doap:license")
        string(REPLACE "\tdoap:name \"" "\tdoap:license <${LICENSE_URI}> ;\n\tdoap:name \"" text "${text}")
    endif()

    if(NOT text STREQUAL original)
        file(WRITE "${file}" "${text}")
    endif()
endfunction()

nvx30d_rewrite("${BUNDLE}/manifest.ttl")
nvx30d_rewrite("${BUNDLE}/dsp.ttl")
nvx30d_rewrite("${BUNDLE}/ui.ttl")
