# Writes sequencer programs as a chip layer's constant data: one byte array per
# program, declared in the layer's header.
# cmake -DOUTPUT=FILE.cpp -DINCLUDE=HEADER -DNAMESPACE=NAME -DPROGRAMS=Array=FILE,Array=FILE -P EmbedPrograms.cmake
set(text "// Made by the build from the sequencer programs.\n#include \"${INCLUDE}\"\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(item IN LISTS programs)
    string(REGEX MATCH "^([^=]+)=(.+)$" matched "${item}")
    if(NOT matched)
        message(FATAL_ERROR "not Array=FILE: ${item}")
    endif()
    set(name "${CMAKE_MATCH_1}")
    file(READ "${CMAKE_MATCH_2}" hex HEX)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
    string(APPEND text "\nuint8_t const ${name}[] = {\n${bytes}\n};\n")
endforeach()
string(APPEND text "\n}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
