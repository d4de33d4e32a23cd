# The host tree drives the other two trees, so one configure and one build produce everything.
include(ExternalProject)

set(ORVIK_TARGET_BINARY_DIR ${CMAKE_BINARY_DIR}/target-build CACHE INTERNAL "")
ExternalProject_Add(target_tree
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${ORVIK_TARGET_BINARY_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/arm-none-eabi.cmake
             -DCMAKE_BUILD_TYPE=Release
             -DORVIK_HOST_BINARY_DIR=${CMAKE_BINARY_DIR}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

find_program(ORVIK_CLANGXX clang++)
option(ORVIK_WITH_FUZZ "build the fuzz tree with clang" ON)
if(ORVIK_WITH_FUZZ AND ORVIK_CLANGXX)
  find_program(ORVIK_CLANG clang REQUIRED)
  ExternalProject_Add(fuzz_tree
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz-build
    # The archiver of the host tree (binutils): CMake would otherwise take LLVM's where a
    # machine happens to have it.
    CMAKE_ARGS -DCMAKE_C_COMPILER=${ORVIK_CLANG} -DCMAKE_CXX_COMPILER=${ORVIK_CLANGXX}
               -DCMAKE_AR=${CMAKE_AR} -DCMAKE_RANLIB=${CMAKE_RANLIB}
               -DORVIK_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug
               -DCMAKE_RUNTIME_OUTPUT_DIRECTORY=${CMAKE_BINARY_DIR}/fuzz-build/bin
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    USES_TERMINAL_BUILD ON)
endif()
