# chiplayer_programs(TARGET name FAMILY family INCLUDE header NAMESPACE ns
#                    OUTPUT_VARIABLE var PROGRAMS Array mode bytes [Array mode bytes ...])
# Makes a placeholder program of each mode's size (family-modeN.seq, the name in
# lower case) and a source file holding them as constant byte arrays; sets `var`
# to that source file.
set(CHIPLAYER_DIR "${CMAKE_CURRENT_LIST_DIR}")
function(chiplayer_programs)
    cmake_parse_arguments(P "" "TARGET;FAMILY;INCLUDE;NAMESPACE;OUTPUT_VARIABLE" "PROGRAMS" ${ARGN})
    set(files)
    set(pairs)
    string(TOLOWER "${P_FAMILY}" prefix)
    list(LENGTH P_PROGRAMS count)
    math(EXPR last "${count} - 1")
    foreach(i RANGE 0 ${last} 3)
        math(EXPR j "${i} + 1")
        math(EXPR k "${i} + 2")
        list(GET P_PROGRAMS ${i} array)
        list(GET P_PROGRAMS ${j} mode)
        list(GET P_PROGRAMS ${k} size)
        set(output "${CMAKE_CURRENT_BINARY_DIR}/${prefix}-mode${mode}.seq")
        add_custom_command(OUTPUT "${output}"
                           COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -DFAMILY=${P_FAMILY} -DMODE=${mode}
                                   -DSIZE=${size} -P "${CHIPLAYER_DIR}/PlaceholderProgram.cmake"
                           DEPENDS "${CHIPLAYER_DIR}/PlaceholderProgram.cmake" VERBATIM)
        list(APPEND files "${output}")
        list(APPEND pairs "${array}=${output}")
    endforeach()
    add_custom_target(${P_TARGET} ALL DEPENDS ${files})
    string(REPLACE ";" "," pairs "${pairs}")
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${P_NAMESPACE}Programs.cpp")
    add_custom_command(OUTPUT "${source}"
                       COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} -DINCLUDE=${P_INCLUDE} -DNAMESPACE=${P_NAMESPACE}
                               -DPROGRAMS=${pairs} -P "${CHIPLAYER_DIR}/EmbedPrograms.cmake"
                       DEPENDS ${files} "${CHIPLAYER_DIR}/EmbedPrograms.cmake" VERBATIM)
    set(${P_OUTPUT_VARIABLE} "${source}" PARENT_SCOPE)
endfunction()
