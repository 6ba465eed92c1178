# Writes a placeholder sequencer program: a header naming the family and the
# mode and saying it is not for hardware, then zeros up to the mode's size.
# cmake -DOUTPUT=FILE -DFAMILY=NAME -DMODE=N -DSIZE=BYTES -P PlaceholderProgram.cmake
file(WRITE "${OUTPUT}.tmp" "${FAMILY} sequencer program, mode ${MODE}, not for hardware\n")
execute_process(COMMAND truncate -s "${SIZE}" "${OUTPUT}.tmp" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot size ${OUTPUT}")
endif()
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
