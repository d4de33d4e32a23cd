# Flags and helper functions shared by every component.

option(ORVIK_FUZZ "fuzz tree: clang, libFuzzer, ASan, UBSan" OFF)

# Python: the interpreter that scripts/setup installs (Debian's python3), whatever else comes
# first on PATH, so that every machine runs the scripts and tests with the same one.
set(Python3_EXECUTABLE /usr/bin/python3 CACHE FILEPATH "Python interpreter of the build and tests")
find_package(Python3 REQUIRED COMPONENTS Interpreter)

if(ORVIK_TARGET)
  # Freestanding C++20 for ARMv7-A. Compiled code is Thumb-2 by default (about a third
  # smaller than ARM state); a component may override with -marm per target. Everything that
  # can run with the MMU off is built with -mno-unaligned-access. -fPIE with hidden visibility
  # makes every reference to code and data PC-relative, so nothing needs a GOT.
  set(ORVIK_TARGET_COMMON_FLAGS
    -march=armv7-a -mthumb -mfloat-abi=soft -mno-unaligned-access
    -ffreestanding -nostdlib -fno-builtin-printf
    -fPIE -fvisibility=hidden
    -include ${CMAKE_SOURCE_DIR}/include/hidden_visibility.h
    -ffunction-sections -fdata-sections -fno-common
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fstack-usage
    -Os -g -Wall -Wextra)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:${ORVIK_TARGET_COMMON_FLAGS}>"
    "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics;-fno-use-cxa-atexit>"
    "$<$<COMPILE_LANGUAGE:ASM>:-march=armv7-a;-mfloat-abi=soft>")
  set(CMAKE_C_FLAGS_RELEASE "" CACHE STRING "" FORCE)
  set(CMAKE_CXX_FLAGS_RELEASE "" CACHE STRING "" FORCE)
elseif(ORVIK_FUZZ)
  add_compile_options(-g -O1 -fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=address,undefined)
else()
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_compile_options(-Wall -Wextra -g)
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
  endif()
endif()

include_directories(${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})

# orvik_add_unit_test(NAME SOURCES... [LIBS libs...])
# A GoogleTest executable registered with CTest (host tree only). Unit tests sit beside
# their code as *_test.cpp.
function(orvik_add_unit_test name)
  if(ORVIK_TARGET OR ORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()

# orvik_add_fuzzer(NAME SOURCES... [LIBS libs...])
# A libFuzzer target (fuzz tree only). The host tree runs it briefly through CTest; see
# cmake/superbuild.cmake and ORVIK_FUZZ_SECONDS.
function(orvik_add_fuzzer name)
  if(NOT ORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Names of fuzz targets, collected in the host tree so CTest can run them from the fuzz tree.
# orvik_register_fuzzer(NAME [CORPUS dir]) is called in the host tree by the component that
# defines the fuzzer.
function(orvik_register_fuzzer name)
  if(ORVIK_TARGET OR ORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "" ${ARGN})
  set(seconds $ENV{ORVIK_FUZZ_SECONDS})
  if(NOT seconds)
    set(seconds 30)
  endif()
  set(corpus_dir ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  file(MAKE_DIRECTORY ${corpus_dir})
  set(seed_args)
  if(ARG_CORPUS)
    set(seed_args ${ARG_CORPUS})
  endif()
  add_test(NAME fuzz.${name}
    COMMAND ${CMAKE_BINARY_DIR}/fuzz-build/bin/${name}
            -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 ${corpus_dir} ${seed_args})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# orvik_add_arm_linux_check(NAME SOURCES files... [FLAGS flags...] [DEPENDS files...])
# A plain program cross-built for 32-bit ARM Linux and run under qemu-arm (host tree only;
# both toolchain and emulator come from scripts/setup): code of the image checked under the
# real ARM calling convention, beside the C library's answers. Registered as test NAME.
function(orvik_add_arm_linux_check name)
  if(ORVIK_TARGET OR ORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  find_program(ORVIK_ARM_LINUX_CXX arm-linux-gnueabihf-g++)
  find_program(ORVIK_QEMU_ARM qemu-arm)
  if(NOT ORVIK_ARM_LINUX_CXX OR NOT ORVIK_QEMU_ARM)
    message(WARNING "${name}: arm-linux-gnueabihf-g++ or qemu-arm missing, check not built")
    return()
  endif()
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  add_custom_command(OUTPUT ${program}
    COMMAND ${ORVIK_ARM_LINUX_CXX} -O2 -static -Wall -Wextra
            -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR} ${ARG_FLAGS} ${ARG_SOURCES}
            -o ${program}
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "Cross-building ${name} for 32-bit ARM Linux")
  add_custom_target(${name}_build ALL DEPENDS ${program})
  add_test(NAME ${name} COMMAND ${ORVIK_QEMU_ARM} ${program})
  set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()
