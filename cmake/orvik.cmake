# Flags and helper functions shared by every component.

option(ORVIK_FUZZ "fuzz tree: clang, libFuzzer, ASan, UBSan" OFF)
# The unit-test trees build the host's unit tests again and nothing else: "armhf" as 32-bit ARM
# code (cmake/armhf.cmake), "sanitize" with ASan and UBSan. The host tree (ORVIK_HOST) is the
# one that is none of target, fuzz and unit-test tree; it drives the others and runs them all.
set(ORVIK_UNIT_TREE "" CACHE STRING "unit-test tree: armhf or sanitize")
if(NOT ORVIK_TARGET AND NOT ORVIK_FUZZ AND NOT ORVIK_UNIT_TREE)
  set(ORVIK_HOST ON)
endif()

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
endif()

if(NOT ORVIK_TARGET AND NOT ORVIK_FUZZ)
  enable_testing()
  include(GoogleTest)
  if(NOT CMAKE_BUILD_TYPE)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
  endif()
  if(ORVIK_UNIT_TREE STREQUAL "sanitize")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  elseif(ORVIK_UNIT_TREE STREQUAL "armhf")
    # Static programs (qemu-arm needs no ARM root then); a test that links a library Debian
    # ships for armhf only as a shared object sets ORVIK_DYNAMIC and keeps the C++ run-time
    # static.
    set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
  endif()
  if(ORVIK_UNIT_TREE)
    # GoogleTest from Debian's sources (googletest), built with this tree's compiler and flags;
    # it defines the targets GTest::gtest and GTest::gtest_main itself.
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  else()
    find_package(GTest REQUIRED)
  endif()
  add_compile_options(-Wall -Wextra -g)
endif()

if(NOT ORVIK_TARGET)
  # liblzma (liblzma-dev), the reference decoder of the tests and fuzz targets.
  find_library(XZ_LIBLZMA lzma REQUIRED)
endif()

include_directories(${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR})

# orvik_image_library(NAME OBJECT|STATIC SOURCES...)
# A library of the boot image, declared by the component that holds it: the image's link
# (image/CMakeLists.txt, through orvik_image_link) takes every library declared so. An OBJECT
# library is the image's own code (assembly, code that only the image's link can hold): built
# in the target tree only and linked whole. A STATIC library is built in every tree, so that
# the host tests and fuzz targets link the same code, and is searched at the image's link.
# The link takes the libraries in the reverse of the order of their declaration, which follows
# the root list (what a component calls comes earlier in it): each library before those it
# calls, the image's own parts first.
function(orvik_image_library name kind)
  if(NOT kind MATCHES "^(OBJECT|STATIC)$")
    message(FATAL_ERROR "orvik_image_library(${name}): OBJECT or STATIC, not ${kind}")
  endif()
  if(kind STREQUAL "OBJECT" AND NOT ORVIK_TARGET)
    return()
  endif()
  set(sources ${ARGN})
  list(REMOVE_ITEM sources SOURCES)
  add_library(${name} ${kind} ${sources})
  if(ORVIK_TARGET)
    get_property(link_read GLOBAL PROPERTY ORVIK_IMAGE_LINK_READ)
    if(link_read)
      message(FATAL_ERROR "orvik_image_library(${name}): declared after the image's link was "
                          "read; list its component before image in the root CMakeLists.txt")
    endif()
    get_property(libraries GLOBAL PROPERTY ORVIK_IMAGE_LIBRARIES)
    set_property(GLOBAL PROPERTY ORVIK_IMAGE_LIBRARIES ${name} ${libraries})
  endif()
endfunction()

# orvik_image_link(OBJECTS_VAR ARCHIVES_VAR TARGETS_VAR)
# The image's link inputs (target tree, image/CMakeLists.txt): the objects of the OBJECT
# libraries and the files of the STATIC ones, in link order, as generator expressions, and the
# library targets themselves. No image library can be declared after this.
function(orvik_image_link objects_var archives_var targets_var)
  get_property(libraries GLOBAL PROPERTY ORVIK_IMAGE_LIBRARIES)
  set_property(GLOBAL PROPERTY ORVIK_IMAGE_LINK_READ ON)
  set(objects)
  set(archives)
  foreach(library IN LISTS libraries)
    get_target_property(kind ${library} TYPE)
    if(kind STREQUAL "OBJECT_LIBRARY")
      list(APPEND objects $<TARGET_OBJECTS:${library}>)
    else()
      list(APPEND archives $<TARGET_FILE:${library}>)
    endif()
  endforeach()
  set(${objects_var} ${objects} PARENT_SCOPE)
  set(${archives_var} ${archives} PARENT_SCOPE)
  set(${targets_var} ${libraries} PARENT_SCOPE)
endfunction()

# Every helper below decides for itself in which trees it builds or registers anything, so
# that a component's CMakeLists.txt declares what it holds once, for all trees.

# The DEFINITIONS (where the fixtures are, with the given scope) and DEPENDS (what makes them)
# of the caller's parsed arguments, for a unit test or a test library.
macro(orvik_fixture_options name scope)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${name} ${scope} ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${name} ${ARG_DEPENDS})
  endif()
endmacro()

# orvik_add_unit_test(NAME SOURCES... [LIBS libs...] [DEFINITIONS defs...] [DEPENDS targets...]
#                     [DYNAMIC])
# A GoogleTest executable registered with CTest, label "unit" (host tree), or "armhf" or
# "sanitize" with the same prefix on every case (unit-test trees; the host tree's CTest runs
# them too). Unit tests sit beside their code as *_test.cpp. DEFINITIONS are its compile
# definitions (where its fixtures are), DEPENDS the targets that make its fixtures; DYNAMIC
# for a test that links a library Debian ships for armhf only as a shared object.
function(orvik_add_unit_test name)
  if(ORVIK_TARGET OR ORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "DYNAMIC" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  orvik_fixture_options(${name} PRIVATE)
  if(ARG_DYNAMIC)
    set_target_properties(${name} PROPERTIES ORVIK_DYNAMIC ON)
  endif()
  if(ORVIK_UNIT_TREE STREQUAL "armhf")
    set(dynamic $<BOOL:$<TARGET_PROPERTY:ORVIK_DYNAMIC>>)
    target_link_options(${name} PRIVATE $<$<NOT:${dynamic}>:-static>
                        $<${dynamic}:-static-libstdc++> $<${dynamic}:-static-libgcc>)
  endif()
  if(ORVIK_UNIT_TREE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 TEST_PREFIX ${ORVIK_UNIT_TREE}.
                         PROPERTIES LABELS ${ORVIK_UNIT_TREE})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()

# orvik_test_library(NAME SOURCES... [LIBS libs...] [DEFINITIONS defs...] [DEPENDS targets...])
# A static library of test code (fakes, fixtures' readers, harnesses: in a test/ folder or in
# uefi/testing) for the unit tests, built in the host and unit-test trees. LIBS and DEFINITIONS
# are PUBLIC, so its tests have them too; DEPENDS are the targets that make its fixtures.
function(orvik_test_library name)
  if(ORVIK_TARGET OR ORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  orvik_fixture_options(${name} PUBLIC)
endfunction()

# orvik_add_host_test(NAME [LABEL label] [TIMEOUT seconds] COMMAND command...)
# A test that the host tree alone registers (its CTest runs every tree's tests): scripts over
# what the target tree built (in ORVIK_TARGET_BINARY_DIR), QEMU runs. Label "unit" unless
# given.
function(orvik_add_host_test name)
  if(NOT ORVIK_HOST)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "COMMAND" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL})
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# orvik_add_test_data(TARGET OUTPUT_DIR COMMAND command... [DEPENDS files...] [COMMENT text])
# Files made at build time for the unit tests and as fuzz seeds (host and unit-test trees):
# COMMAND fills OUTPUT_DIR, and runs again when one of the DEPENDS files changes; the custom
# target TARGET makes them.
function(orvik_add_test_data target output_dir)
  if(ORVIK_TARGET OR ORVIK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "COMMENT" "COMMAND;DEPENDS" ${ARGN})
  add_custom_command(OUTPUT ${output_dir}/stamp
    COMMAND ${ARG_COMMAND}
    COMMAND ${CMAKE_COMMAND} -E touch ${output_dir}/stamp
    DEPENDS ${ARG_DEPENDS}
    COMMENT "${ARG_COMMENT}")
  add_custom_target(${target} ALL DEPENDS ${output_dir}/stamp)
endfunction()

# orvik_add_dtc_fixtures(TARGET SOURCE_DIR OUTPUT_DIR)
# Device-tree fixtures for host tests: every SOURCE_DIR/*.dts compiled by dtc at build time to
# OUTPUT_DIR/NAME.dtb, made by the custom target TARGET (host and unit-test trees).
function(orvik_add_dtc_fixtures target source_dir output_dir)
  if(ORVIK_TARGET OR ORVIK_FUZZ)
    return()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${source_dir}/*.dts)
  set(blobs)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    add_custom_command(OUTPUT ${output_dir}/${name}.dtb
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND dtc -q -I dts -O dtb -o ${output_dir}/${name}.dtb ${source}
      DEPENDS ${source})
    list(APPEND blobs ${output_dir}/${name}.dtb)
  endforeach()
  add_custom_target(${target} DEPENDS ${blobs})
endfunction()

# orvik_fuzzer(NAME SOURCES... [LIBS libs...] [SEEDS dirs...])
# A libFuzzer target over outside input: built in the fuzz tree (clang, ASan, UBSan); the host
# tree runs it briefly as the CTest test fuzz.NAME (label "fuzz"; ORVIK_FUZZ_SECONDS at
# configure time, 30 by default) on a corpus of its own, build/fuzz-corpus/NAME, seeded from
# the SEEDS folders. Other trees build nothing of it.
function(orvik_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(ORVIK_FUZZ)
    add_executable(${name} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  elseif(ORVIK_HOST)
    set(seconds $ENV{ORVIK_FUZZ_SECONDS})
    if(NOT seconds)
      set(seconds 30)
    endif()
    set(corpus_dir ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${corpus_dir})
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_BINARY_DIR}/fuzz-build/bin/${name}
              -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 ${corpus_dir} ${ARG_SEEDS})
    set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  endif()
endfunction()

# orvik_object_check(LIBRARY [STORED_DATA globals...] [NOT_LINKED sources...])
# Checks of an image library as the target tree built it, for what the checks of the image's
# whole link (image/CMakeLists.txt) do not cover: the named globals must be defined in stored
# .data (test LIBRARY.stored_data); the objects of the NOT_LINKED sources, which the image does
# not link yet, are held on their own, without the allowances of the image's own link, to
# PC-relative references and no zero-initialised or relocated data (LIBRARY.stored_data) and
# to no compiler run-time routine but the division (LIBRARY.runtime_calls). Host tree.
function(orvik_object_check library)
  if(NOT ORVIK_HOST)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "STORED_DATA;NOT_LINKED" ${ARGN})
  file(RELATIVE_PATH dir ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  set(archive ${ORVIK_TARGET_BINARY_DIR}/${dir}/lib${library}.a)
  set(check ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/system/object_checks.py)
  set(objects)
  if(ARG_NOT_LINKED)
    set(objects --objects ${ARG_NOT_LINKED})
    orvik_add_host_test(${library}.runtime_calls COMMAND ${check} runtime-calls ${archive} ${objects})
  endif()
  set(symbols)
  if(ARG_STORED_DATA)
    set(symbols --symbols ${ARG_STORED_DATA})
  endif()
  orvik_add_host_test(${library}.stored_data
    COMMAND ${check} stored-data ${archive} ${objects} ${symbols})
endfunction()

# orvik_add_armhf_user_check(NAME SOURCES files... [FLAGS flags...] [DEPENDS files...])
# An armhf user-mode check: a plain program cross-built by the armhf compiler
# (arm-linux-gnueabihf-g++, static) and run under qemu-arm's user mode (host tree only; both
# come from scripts/setup): code of the image checked under the real ARM calling convention,
# beside the C library's answers. Registered as test NAME.
function(orvik_add_armhf_user_check name)
  if(NOT ORVIK_HOST)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  find_program(ORVIK_ARMHF_CXX arm-linux-gnueabihf-g++ REQUIRED)
  find_program(ORVIK_QEMU_ARM qemu-arm REQUIRED)
  set(program ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ REGEX "^[^/]")
  add_custom_command(OUTPUT ${program}
    COMMAND ${ORVIK_ARMHF_CXX} -O2 -static -Wall -Wextra
            -I${CMAKE_SOURCE_DIR}/include -I${CMAKE_SOURCE_DIR} ${ARG_FLAGS} ${ARG_SOURCES}
            -o ${program}
    DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
    COMMENT "armhf user-mode check ${name}")
  add_custom_target(${name}_build ALL DEPENDS ${program})
  add_test(NAME ${name} COMMAND ${ORVIK_QEMU_ARM} ${program})
  set_tests_properties(${name} PROPERTIES LABELS unit)
endfunction()
