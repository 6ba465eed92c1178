# The host build drives the other kinds as sub-builds of the same source tree.
# Each builds with `cmake --build`, which keeps to CMAKE_BUILD_PARALLEL_LEVEL of
# the environment (the korvane script sets it to its own level).
include(ExternalProject)

set(_korvane_sub_common
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    -DKORVANE_WERROR=${KORVANE_WERROR})

ExternalProject_Add(korvane_system
    SOURCE_DIR "${KORVANE_SOURCE_ROOT}"
    BINARY_DIR "${KORVANE_SYSTEM_BUILD_DIR}"
    CMAKE_ARGS ${_korvane_sub_common}
               -DKORVANE_KIND=system
               -DCMAKE_TOOLCHAIN_FILE=${KORVANE_SOURCE_ROOT}/cmake/toolchain-mingw-i686.cmake
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)

ExternalProject_Add(korvane_viewer
    SOURCE_DIR "${KORVANE_SOURCE_ROOT}"
    BINARY_DIR "${CMAKE_BINARY_DIR}/viewer-build"
    CMAKE_ARGS ${_korvane_sub_common}
               -DKORVANE_KIND=viewer
               -DKORVANE_VIEWER_OUTPUT_DIR=${CMAKE_BINARY_DIR}/launcher
               -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)

if(KORVANE_FUZZ)
    ExternalProject_Add(korvane_fuzz
        SOURCE_DIR "${KORVANE_SOURCE_ROOT}"
        BINARY_DIR "${CMAKE_BINARY_DIR}/fuzz"
        CMAKE_ARGS ${_korvane_sub_common}
                   -DKORVANE_KIND=fuzz
                   -DKORVANE_HOST_EMULATOR=${KORVANE_HOST_EMULATOR}
                   -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
        BUILD_ALWAYS ON
        INSTALL_COMMAND ""
        USES_TERMINAL_BUILD ON)
endif()
