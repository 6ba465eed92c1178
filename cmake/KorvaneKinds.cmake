# Functions that every subsystem directory uses to declare its binaries once; each
# function does what fits the kind of this build tree and nothing for the others.
#
#   korvane_library(NAME n SOURCES ... [IMAGE_SOURCE file] [LINKS ...] [SYSTEM_LINKS ...] [HOST_LINKS ...])
#       system: n.dll plus its import library, with IMAGE_SOURCE (the image's entry,
#       imageMain) among its sources, linking LINKS and SYSTEM_LINKS; host and fuzz:
#       static library n, linking LINKS and HOST_LINKS.
#   Sources are named relative to the directory that declares them, inside it or
#   in its rooms ("fat/FatFile.cpp"), never in a sibling: what two directories
#   share is a library of its own.
#   korvane_static_library(NAME n SOURCES ... [LINKS ...] [DEFINITIONS ...] [VIEWER])
#       a static library in the kind that declares it (any kind but the viewer;
#       with VIEWER in the viewer kind too), compiled into each image or program
#       that links it (its links and definitions pass on to them).
#   korvane_program(NAME n OUTPUT file.ext SOURCES ... [LINKS ...])
#       system: a PE32 program image (an .exe, .srv ... file); nothing elsewhere.
#   Images declared below a tests/ directory are test images; the others are the
#   product's, listed by korvane_write_product_image_list() for choice's packet.
#   korvane_host_program(NAME n SOURCES ... [LINKS ...])
#       host: an i386 Linux program (host kernel side, choice, tools).
#   korvane_test(NAME n SOURCES ... [LINKS ...] [LABELS ...] [RUN_BY command ...] [QUOTED_FOLDER_TOO])
#       host: a GoogleTest program run by ctest; with RUN_BY, ctest runs "command ...
#       program". QUOTED_FOLDER_TOO adds n_quoted_folder: the program run again from a
#       folder whose path holds an apostrophe and a blank, with TMPDIR there
#       (testsupport/run-in-quoted-folder.sh), for tests that hand the shell paths.
#   korvane_test_support(NAME n SOURCES ... [LINKS ...] [DEFINITIONS ...] [OBJECT])
#       host and fuzz: a library of helpers for tests and fuzz targets, linked by
#       those of any folder instead of compiling its sources again (its links and
#       definitions pass on to them). OBJECT keeps every object file in the programs
#       that link it (for helpers that register themselves, such as test
#       environments).
#   korvane_fuzz(NAME n SOURCES ... [LINKS ...] [SEEDS ...] [DICT file])
#       fuzz: a libFuzzer program; host: a ctest entry (label "fuzz") that runs it briefly
#       with the dictionary, over a scratch corpus in the build tree (where libFuzzer
#       keeps what it finds) and the seed directories: each SEEDS entry names a seed
#       set of korvane_fuzz_seeds or is a directory.
#   korvane_fuzz_seeds(NAME set SCRIPT file [ARGS ...] [DEPENDS ...])
#       host: a build step that runs "SCRIPT directory ARGS..." to fill the seed set's
#       directory from real tools' output; a script whose tool is missing leaves the
#       directory empty with a message, and the targets run unseeded.

include_guard(GLOBAL)

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

set(KORVANE_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(KORVANE_SOURCE_ROOT "${KORVANE_SOURCE_ROOT}" ABSOLUTE)

# Sub-build locations, as seen from the host build tree.
set(KORVANE_SYSTEM_BUILD_DIR "${CMAKE_BINARY_DIR}/system")
set(KORVANE_IMAGE_DIR "${KORVANE_SYSTEM_BUILD_DIR}/images")
set(KORVANE_PRODUCT_IMAGE_LIST "${KORVANE_SYSTEM_BUILD_DIR}/product-images.txt")
set(KORVANE_FUZZ_BIN_DIR "${CMAKE_BINARY_DIR}/fuzz/bin")
set(KORVANE_FUZZ_SECONDS 10 CACHE STRING "How long ctest runs each fuzz target")
set(KORVANE_FUZZ_SEED_DIR "${CMAKE_BINARY_DIR}/fuzz-seeds")
set(KORVANE_FUZZ_CORPUS_DIR "${CMAKE_BINARY_DIR}/fuzz-corpus")

# Under an emulator AddressSanitizer's runtime breaks (thread stacks land in its
# shadow region) and its leak checker cannot stop threads: UndefinedBehaviorSanitizer
# alone there. Time limits of tests stretch by the same token.
if(KORVANE_HOST_EMULATOR)
    set(KORVANE_SANITIZERS undefined)
    set(KORVANE_TIME_SCALE 5)
else()
    set(KORVANE_SANITIZERS address,undefined)
    set(KORVANE_TIME_SCALE 1)
endif()

# Every header is found from the tree's root ("runtime/Object.h").
include_directories("${KORVANE_SOURCE_ROOT}")

# Every kind builds without a compiler warning; CI builds (the korvane script sees
# CI=true) turn warnings into errors, and the host build hands the choice on to
# its sub-builds.
option(KORVANE_WERROR "Treat compiler warnings as errors" OFF)
if(KORVANE_WERROR)
    add_compile_options(-Werror)
endif()

if(KORVANE_KIND STREQUAL "system")
    # Freestanding: no libc, no libstdc++, no Windows libraries.
    set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
    set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "" FORCE)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/images")
    set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
    set(CMAKE_LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/images")
    add_compile_options(
        -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
        -fno-threadsafe-statics -fno-stack-protector -fno-use-cxa-atexit -fcheck-new
        -Wall -Wextra -Wno-unused-parameter)
    add_compile_definitions(KORVANE_SYSTEM_IMAGE=1)
    set(KORVANE_IMAGE_LINK_OPTIONS
        -nostdlib
        -Wl,-e,_entry@12
        -Wl,--disable-auto-import
        -Wl,--enable-reloc-section
        -Wl,--dynamicbase
        -Wl,--section-alignment,0x1000
        -Wl,--file-alignment,0x200)
elseif(KORVANE_KIND STREQUAL "host")
    option(KORVANE_SANITIZE "Build host code with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
    add_compile_options(-Wall -Wextra -Wno-unused-parameter)
    add_compile_definitions(KORVANE_HOST=1)
    if(KORVANE_SANITIZE)
        # Test builds keep invariant checks (no NDEBUG) and trade some optimisation
        # for much shorter compile times under the sanitizers.
        set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "" FORCE)
        set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "" FORCE)
        add_compile_options(-fsanitize=${KORVANE_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
        add_link_options(-fsanitize=${KORVANE_SANITIZERS})
    endif()
    enable_testing()
elseif(KORVANE_KIND STREQUAL "fuzz")
    # Fuzzing keeps invariant checks on.
    set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "" FORCE)
    set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O1 -g1" CACHE STRING "" FORCE)
    add_compile_options(-fsanitize=fuzzer-no-link,${KORVANE_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${KORVANE_SANITIZERS})
    add_compile_definitions(KORVANE_HOST=1 KORVANE_FUZZ=1)
    set(CMAKE_RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
elseif(KORVANE_KIND STREQUAL "viewer")
    add_compile_options(-Wall -Wextra)
else()
    message(FATAL_ERROR "KORVANE_KIND must be host, system, viewer or fuzz, not '${KORVANE_KIND}'")
endif()

# Upper-case C identifier of a library name ("osinifile" -> "OSINIFILE").
function(_korvane_macro_name out name)
    string(TOUPPER "${name}" up)
    string(MAKE_C_IDENTIFIER "${up}" up)
    set(${out} "${up}" PARENT_SCOPE)
endfunction()

# Notes a system image as the product's unless its directory lies below a tests/ one.
function(_korvane_note_image target)
    file(RELATIVE_PATH relative "${KORVANE_SOURCE_ROOT}" "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT "/${relative}/" MATCHES "/tests/")
        set_property(GLOBAL APPEND PROPERTY KORVANE_PRODUCT_IMAGES ${target})
    endif()
endfunction()

# System kind: writes the paths of the product images, one a line, to
# product-images.txt in the build tree (outside images/, which the tests read
# whole). Called once every directory has declared its images.
function(korvane_write_product_image_list)
    if(NOT KORVANE_KIND STREQUAL "system")
        return()
    endif()
    get_property(targets GLOBAL PROPERTY KORVANE_PRODUCT_IMAGES)
    list(SORT targets)
    set(content "")
    foreach(target IN LISTS targets)
        string(APPEND content "$<TARGET_FILE:${target}>\n")
    endforeach()
    file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/product-images.txt" CONTENT "${content}")
endfunction()

function(korvane_library)
    cmake_parse_arguments(K "" "NAME;IMAGE_SOURCE" "SOURCES;LINKS;SYSTEM_LINKS;HOST_LINKS" ${ARGN})
    _korvane_macro_name(macro ${K_NAME})
    if(KORVANE_KIND STREQUAL "system")
        list(APPEND K_LINKS ${K_SYSTEM_LINKS})
        add_library(${K_NAME} SHARED ${K_SOURCES} ${K_IMAGE_SOURCE})
        set_target_properties(${K_NAME} PROPERTIES PREFIX "" IMPORT_PREFIX "lib" IMPORT_SUFFIX ".a")
        target_compile_definitions(${K_NAME} PRIVATE KORVANE_BUILDING_${macro}=1)
        target_link_options(${K_NAME} PRIVATE ${KORVANE_IMAGE_LINK_OPTIONS})
        # The links come again after the start library: its operator new and delete
        # call the runtime heap (oscore's import library or the built-in runtime).
        target_link_libraries(${K_NAME} PRIVATE ${K_LINKS} imagestart ${K_LINKS} gcc)
        _korvane_note_image(${K_NAME})
    elseif(KORVANE_KIND STREQUAL "host" OR KORVANE_KIND STREQUAL "fuzz")
        add_library(${K_NAME} STATIC ${K_SOURCES})
        target_compile_definitions(${K_NAME} PUBLIC KORVANE_STATIC_${macro}=1)
        target_link_libraries(${K_NAME} PUBLIC ${K_LINKS} ${K_HOST_LINKS})
    endif()
endfunction()

# The links and definitions of the calling declaration (K_LINKS, K_DEFINITIONS)
# pass on to what links the library.
function(_korvane_pass_on target)
    if(K_LINKS)
        target_link_libraries(${target} PUBLIC ${K_LINKS})
    endif()
    if(K_DEFINITIONS)
        target_compile_definitions(${target} PUBLIC ${K_DEFINITIONS})
    endif()
endfunction()

function(korvane_static_library)
    cmake_parse_arguments(K "VIEWER" "NAME" "SOURCES;LINKS;DEFINITIONS" ${ARGN})
    if(KORVANE_KIND STREQUAL "viewer" AND NOT K_VIEWER)
        return()
    endif()
    add_library(${K_NAME} STATIC ${K_SOURCES})
    _korvane_pass_on(${K_NAME})
endfunction()

function(korvane_program)
    cmake_parse_arguments(K "" "NAME;OUTPUT" "SOURCES;LINKS" ${ARGN})
    if(KORVANE_KIND STREQUAL "system")
        add_executable(${K_NAME} ${K_SOURCES})
        if(K_OUTPUT)
            get_filename_component(base "${K_OUTPUT}" NAME_WLE)
            get_filename_component(ext "${K_OUTPUT}" LAST_EXT)
            set_target_properties(${K_NAME} PROPERTIES OUTPUT_NAME "${base}" SUFFIX "${ext}")
        endif()
        target_link_options(${K_NAME} PRIVATE ${KORVANE_IMAGE_LINK_OPTIONS})
        target_link_libraries(${K_NAME} PRIVATE ${K_LINKS} imagestart ${K_LINKS} gcc)
        _korvane_note_image(${K_NAME})
    endif()
endfunction()

function(korvane_host_program)
    cmake_parse_arguments(K "" "NAME" "SOURCES;LINKS" ${ARGN})
    if(KORVANE_KIND STREQUAL "host")
        add_executable(${K_NAME} ${K_SOURCES})
        target_link_libraries(${K_NAME} PRIVATE ${K_LINKS})
    endif()
endfunction()

# Test code that starts host programs or waits with a limit reads these (HostProgram.h).
# The tests that run longest, longest first. ctest starts them before the others
# (by their COST), so that no long test starts late and runs alone at the end.
set(KORVANE_LONG_TESTS
    korvane_xvfb_copy_test
    copyengine_image_restore_test
    korvane_xvfb_ahci_copy_test
    korvane_xvfb_pageclick_test
    korvane_xvfb_demo_test
    korvane_xvfb_doubleclick_test
    copyengine_keenmove_oracle_test
    copyengine_keenmove_lying_test
    korvane_xvfb_boxclick_test
    copyengine_ntfs_oracle_test
    driver_faults_boot_test
    copyengine_image_create_test
    scsi_u160_78xx_copy_boot_test
    korvane_xvfb_test
    korvane_xvfb_test_quoted_checkout
    korvane_help_boot_test
    copyengine_mbr_oracle_test
    ata_boot_test
    ahci_boot_test
    sbp2_copy_boot_test
    ahci_copy_boot_test)

# The cost of a test of the target name (its parts share the target's rank).
function(_korvane_test_cost name test)
    list(FIND KORVANE_LONG_TESTS ${name} rank)
    if(rank GREATER -1)
        list(LENGTH KORVANE_LONG_TESTS count)
        math(EXPR cost "1000 * (${count} - ${rank})")
        set_tests_properties(${test} PROPERTIES COST ${cost})
    endif()
endfunction()

function(_korvane_test_definitions target)
    target_compile_definitions(${target} PRIVATE KORVANE_HOST_EMULATOR="${KORVANE_HOST_EMULATOR}"
                               KORVANE_TIME_SCALE=${KORVANE_TIME_SCALE})
endfunction()

function(korvane_test_support)
    cmake_parse_arguments(K "OBJECT" "NAME" "SOURCES;LINKS;DEFINITIONS" ${ARGN})
    if(NOT (KORVANE_KIND STREQUAL "host" OR KORVANE_KIND STREQUAL "fuzz"))
        return()
    endif()
    if(K_OBJECT)
        add_library(${K_NAME} OBJECT ${K_SOURCES})
    else()
        add_library(${K_NAME} STATIC ${K_SOURCES})
    endif()
    _korvane_pass_on(${K_NAME})
    _korvane_test_definitions(${K_NAME})
endfunction()

function(korvane_test)
    # PARTS: gtest filters of cases that run as tests of their own, NAME_part1,
    # NAME_part2..., side by side; NAME runs the rest.
    cmake_parse_arguments(K "QUOTED_FOLDER_TOO" "NAME;TIMEOUT" "SOURCES;LINKS;LABELS;RUN_BY;PARTS" ${ARGN})
    if(KORVANE_KIND STREQUAL "host")
        add_executable(${K_NAME} ${K_SOURCES})
        # runtime_testmain: the main that ends with KORVANE_TEST_SKIP_CODE when every case was skipped.
        target_link_libraries(${K_NAME} PRIVATE ${K_LINKS} GTest::gmock runtime_testmain)
        _korvane_test_definitions(${K_NAME})
        if(K_RUN_BY)
            add_test(NAME ${K_NAME} COMMAND ${K_RUN_BY} $<TARGET_FILE:${K_NAME}>)
        else()
            add_test(NAME ${K_NAME} COMMAND ${K_NAME})
        endif()
        set(tests ${K_NAME})
        if(K_PARTS)
            list(JOIN K_PARTS ":" parts)
            set_tests_properties(${K_NAME} PROPERTIES ENVIRONMENT "GTEST_FILTER=-${parts}")
            set(number 0)
            foreach(filter ${K_PARTS})
                math(EXPR number "${number} + 1")
                if(K_RUN_BY)
                    add_test(NAME ${K_NAME}_part${number} COMMAND ${K_RUN_BY} $<TARGET_FILE:${K_NAME}>)
                else()
                    add_test(NAME ${K_NAME}_part${number} COMMAND ${K_NAME})
                endif()
                set_tests_properties(${K_NAME}_part${number} PROPERTIES ENVIRONMENT "GTEST_FILTER=${filter}")
                list(APPEND tests ${K_NAME}_part${number})
            endforeach()
        endif()
        if(K_QUOTED_FOLDER_TOO)
            add_test(NAME ${K_NAME}_quoted_folder
                     COMMAND "${KORVANE_SOURCE_ROOT}/testsupport/run-in-quoted-folder.sh" $<TARGET_FILE:${K_NAME}>)
            list(APPEND tests ${K_NAME}_quoted_folder)
        endif()
        if(NOT K_TIMEOUT)
            set(K_TIMEOUT 300)
        endif()
        math(EXPR K_TIMEOUT "${K_TIMEOUT} * ${KORVANE_TIME_SCALE}")
        set_tests_properties(${tests} PROPERTIES TIMEOUT ${K_TIMEOUT} LABELS "unit;${K_LABELS}"
                             SKIP_RETURN_CODE ${KORVANE_TEST_SKIP_CODE})
        foreach(test ${tests})
            _korvane_test_cost(${K_NAME} ${test})
        endforeach()
    endif()
endfunction()

function(korvane_fuzz)
    # EMULATED_RUNS: under an emulator each process runs at most that many inputs
    # (run-fuzz.sh --runs-per-process), for a target whose inputs start threads.
    cmake_parse_arguments(K "" "NAME;DICT;EMULATED_RUNS" "SOURCES;LINKS;SEEDS" ${ARGN})
    if(KORVANE_KIND STREQUAL "fuzz")
        add_executable(${K_NAME} ${K_SOURCES})
        target_link_libraries(${K_NAME} PRIVATE ${K_LINKS})
        target_link_options(${K_NAME} PRIVATE -fsanitize=fuzzer)
        set_target_properties(${K_NAME} PROPERTIES EXCLUDE_FROM_ALL OFF)
    elseif(KORVANE_KIND STREQUAL "host" AND KORVANE_FUZZ)
        # libFuzzer writes what it finds into a scratch corpus of the build tree; the
        # seed directories are only read, their files handed over as a list (run-fuzz.sh).
        set(corpus "${KORVANE_FUZZ_CORPUS_DIR}/${K_NAME}")
        file(MAKE_DIRECTORY "${corpus}")
        set(seeds)
        foreach(seed IN LISTS K_SEEDS)
            if(seed MATCHES "/")
                get_filename_component(seed "${seed}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
            else()
                # A seed set: made by the build, present (maybe empty) from the start.
                set(seed "${KORVANE_FUZZ_SEED_DIR}/${seed}")
                file(MAKE_DIRECTORY "${seed}")
            endif()
            list(APPEND seeds "${seed}")
        endforeach()
        set(dictionary)
        if(K_DICT)
            get_filename_component(dictionary "${K_DICT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
            set(dictionary "-dict=${dictionary}")
        endif()
        set(emulator)
        if(KORVANE_HOST_EMULATOR)
            set(emulator --emulator ${KORVANE_HOST_EMULATOR})
            if(K_EMULATED_RUNS)
                list(APPEND emulator --runs-per-process ${K_EMULATED_RUNS})
            endif()
        endif()
        add_test(NAME ${K_NAME}
                 COMMAND ${KORVANE_EMULATOR_ENV} "${KORVANE_SOURCE_ROOT}/tools/fuzzseeds/run-fuzz.sh" ${emulator}
                         ${corpus} ${seeds}
                         -- ${KORVANE_FUZZ_BIN_DIR}/${K_NAME} -max_total_time=${KORVANE_FUZZ_SECONDS}
                         -rss_limit_mb=1024 -print_final_stats=0 ${dictionary})
        set_tests_properties(${K_NAME} PROPERTIES LABELS "fuzz" TIMEOUT 600)
    endif()
endfunction()

function(korvane_fuzz_seeds)
    cmake_parse_arguments(K "" "NAME;SCRIPT" "ARGS;DEPENDS" ${ARGN})
    if(NOT (KORVANE_KIND STREQUAL "host" AND KORVANE_FUZZ))
        return()
    endif()
    set(directory "${KORVANE_FUZZ_SEED_DIR}/${K_NAME}")
    set(stamp "${KORVANE_FUZZ_SEED_DIR}/${K_NAME}.made")
    file(MAKE_DIRECTORY "${directory}")
    get_filename_component(script "${K_SCRIPT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    add_custom_command(OUTPUT "${stamp}"
                       COMMAND ${CMAKE_COMMAND} -E env "KORVANE_HOST_EMULATOR=${KORVANE_HOST_EMULATOR}"
                               ${KORVANE_EMULATOR_ENV} "${script}" "${directory}" ${K_ARGS}
                       COMMAND ${CMAKE_COMMAND} -E touch "${stamp}"
                       DEPENDS "${script}" "${KORVANE_SOURCE_ROOT}/tools/fuzzseeds/lib.sh" ${K_DEPENDS}
                       COMMENT "Making the fuzz seeds ${K_NAME}"
                       VERBATIM)
    add_custom_target(fuzz_seeds_${K_NAME} ALL DEPENDS "${stamp}")
endfunction()

if(KORVANE_KIND STREQUAL "host")
    # GoogleTest from Debian's sources, built -m32 with the same flags as the tests.
    if(NOT TARGET gtest)
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
        if(NOT TARGET GTest::gmock)
            add_library(GTest::gmock ALIAS gmock)
        endif()
    endif()
    # How a test program says that it skipped every case (ctest's SKIP_RETURN_CODE).
    set(KORVANE_TEST_SKIP_CODE 77)
    option(KORVANE_FUZZ "Build the fuzz targets with clang and let ctest run them briefly" ON)
endif()
