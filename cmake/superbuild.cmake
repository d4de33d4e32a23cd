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

# The unit-test trees: the unit tests built as 32-bit ARM programs (run under qemu-arm) and
# with ASan and UBSan. Their cases, as GoogleTest discovery lists them, run from this tree's
# CTest with the labels "armhf" and "sanitize".
ExternalProject_Add(armhf_tree
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/armhf-build
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/armhf.cmake
             -DCMAKE_BUILD_TYPE=RelWithDebInfo
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)
ExternalProject_Add(sanitize_tree
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/sanitize-build
  CMAKE_ARGS -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER} -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
             -DORVIK_UNIT_TREE=sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

set(unit_tree_cases ${CMAKE_BINARY_DIR}/unit_tree_cases.cmake)
file(WRITE ${unit_tree_cases} "\
# Read by CTest: the cases of the unit-test trees. A tree without any is a failed test.
foreach(tree armhf sanitize)
  file(GLOB_RECURSE lists \"${CMAKE_BINARY_DIR}/\${tree}-build/*_tests.cmake\")
  list(LENGTH lists count)
  if(count EQUAL 0)
    add_test(\${tree}.no_unit_tests \"${CMAKE_COMMAND}\" -E false)
    set_tests_properties(\${tree}.no_unit_tests PROPERTIES LABELS \${tree})
  endif()
  foreach(list IN LISTS lists)
    include(\${list})
  endforeach()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${unit_tree_cases})
