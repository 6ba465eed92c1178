# The tests' main and its registration: run as
#   cmake -DCASES=... -DEMULATOR=... -DSKIP_CODE=... -DBUILD_DIR=... -P test-main-test.cmake
# CASES is the helper program of passing, skipping and failing cases; EMULATOR the
# words that start an i386 program (empty when it runs natively).
foreach(given CASES SKIP_CODE BUILD_DIR)
    if(NOT DEFINED ${given})
        message(FATAL_ERROR "${given} not given")
    endif()
endforeach()

function(expect_exit filter skipAll expected)
    set(environment)
    if(skipAll)
        set(environment KORVANE_SKIP_ALL=1)
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${EMULATOR} ${CASES} --gtest_filter=${filter}
                    RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 120)
    if(NOT code STREQUAL expected)
        message(SEND_ERROR "filter ${filter} (skip all: ${skipAll}): exit ${code}, expected ${expected}\n${output}")
    endif()
endfunction()

# filter, global set-up skips, exit code
set(cases
    "Cases.Skips|0|${SKIP_CODE}"
    "Cases.Skips:Cases.Fails|0|1"
    "Cases.Skips:Cases.Passes|0|0"
    "Cases.Passes|0|0"
    "Cases.Fails|0|1"
    "Cases.*|0|1"
    "Cases.*|1|${SKIP_CODE}")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 filter)
    list(GET fields 1 skipAll)
    list(GET fields 2 expected)
    expect_exit("${filter}" ${skipAll} ${expected})
endforeach()

# Every program with the tests' main is counted by its exit code: a skip printed in
# the output says nothing about the other cases of the program.
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --show-only=json-v1 WORKING_DIRECTORY ${BUILD_DIR}
                RESULT_VARIABLE code OUTPUT_VARIABLE listing ERROR_VARIABLE errors TIMEOUT 120)
if(NOT code EQUAL 0)
    message(FATAL_ERROR "ctest cannot list the tests: ${errors}")
endif()
string(JSON count LENGTH "${listing}" tests)
set(screens 0)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
    string(JSON name GET "${listing}" tests ${index} name)
    set(skipCode "")
    string(JSON properties ERROR_VARIABLE none GET "${listing}" tests ${index} properties)
    if(none)
        set(properties "[]")
    endif()
    string(JSON propertyCount LENGTH "${properties}")
    if(propertyCount GREATER 0)
        math(EXPR lastProperty "${propertyCount} - 1")
        foreach(at RANGE ${lastProperty})
            string(JSON property GET "${properties}" ${at} name)
            if(property STREQUAL "SKIP_REGULAR_EXPRESSION")
                message(SEND_ERROR "${name}: skipped by its output, which hides a failed case beside a skipped one")
            elseif(property STREQUAL "SKIP_RETURN_CODE")
                string(JSON skipCode GET "${properties}" ${at} value)
            endif()
        endforeach()
    endif()
    if(NOT skipCode STREQUAL "" AND NOT skipCode STREQUAL SKIP_CODE)
        message(SEND_ERROR "${name}: skip code ${skipCode}, the tests' main ends with ${SKIP_CODE}")
    endif()
    if(name MATCHES "xvfb")
        math(EXPR screens "${screens} + 1")
        if(NOT skipCode STREQUAL SKIP_CODE)
            message(SEND_ERROR "${name}: skip code '${skipCode}', expected ${SKIP_CODE}")
        endif()
    endif()
endforeach()
if(screens EQUAL 0)
    message(SEND_ERROR "no Xvfb test among the ${count} listed")
endif()
