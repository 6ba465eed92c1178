# Writes the two sequencer programs as the layer's constant data.
# cmake -DOUTPUT=FILE.cpp -DEARLY=FILE -DLATE=FILE -P EmbedPrograms.cmake
set(text "// Made by the build from the sequencer programs.\n#include \"drivers/scsi/u320/U320Modes.h\"\n\nnamespace U320 {\n")
foreach(item IN ITEMS "programImageEarly;${EARLY}" "programImageLate;${LATE}")
    list(GET item 0 name)
    list(GET item 1 file)
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "(..)" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n" bytes "${bytes}")
    string(APPEND text "\nuint8_t const ${name}[] = {\n${bytes}\n};\n")
endforeach()
string(APPEND text "\n}\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
