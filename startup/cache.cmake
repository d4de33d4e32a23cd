# The cache and MMU layer (hand-written ARM assembly), included from startup/CMakeLists.txt.
#
# The image library cache_layer; cache_test, a bare-metal program for QEMU's virt machine that
# links the layer too (target tree); the table check over an ELF (the test program's and the
# image's) and the QEMU runs of cache_test (host tree).

orvik_image_library(cache_layer OBJECT
  cache_dispatch.S
  cache_v7.S
  cache_page_table.S
  cache_legacy.S)

if(ORVIK_TARGET)
  set(cache_test_script ${CMAKE_CURRENT_SOURCE_DIR}/test/cache_test/cache_test.ld)
  add_executable(cache_test
    test/cache_test/start.S
    test/cache_test/monitor.S
    test/cache_test/main.cpp
    test/cache_test/support.cpp
    test/cache_test/map_checks.cpp
    test/cache_test/monitor.cpp
    test/cache_test/sequence_checks.cpp)
  target_link_libraries(cache_test PRIVATE cache_layer)
  target_link_options(cache_test PRIVATE
    -march=armv7-a -mthumb -mfloat-abi=soft -nostdlib -static
    -T ${cache_test_script} -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
  set_target_properties(cache_test PROPERTIES SUFFIX .elf LINK_DEPENDS ${cache_test_script})
  add_custom_command(TARGET cache_test POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:cache_test>
            ${CMAKE_CURRENT_BINARY_DIR}/cache_test.bin
    BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/cache_test.bin
    VERBATIM)

endif()

set(cache_test_elf ${ORVIK_TARGET_BINARY_DIR}/startup/cache_test.elf)
set(cache_test_bin ${ORVIK_TARGET_BINARY_DIR}/startup/cache_test.bin)
set(cache_table_check ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test/cache_table_check.py)
orvik_add_host_test(cache.table.cache_test TIMEOUT 60 COMMAND ${cache_table_check} ${cache_test_elf})
orvik_add_host_test(cache.table.image TIMEOUT 60
  COMMAND ${cache_table_check} ${ORVIK_TARGET_BINARY_DIR}/image/image.elf)

find_program(ORVIK_QEMU_SYSTEM_ARM qemu-system-arm)
set(cache_runner ${CMAKE_CURRENT_SOURCE_DIR}/test/cache_test/run_cache_test.py)
# name, processor, RAM in MiB, semihosting command line, extra runner option. Started in
# supervisor mode (as QEMU's loader does on -M virt) the program checks the map at work;
# started in HYP mode it also records the layer's CP15 accesses.
set(cache_qemu_runs
  "cortex-a15|cortex-a15|1024||"
  "cortex-a7|cortex-a7|1024||"
  "cortex-a15.high|cortex-a15|3072|high|"
  "cortex-a7.high|cortex-a7|3072|high|"
  "cortex-a15.recorded|cortex-a15|1024||--virtualization"
  "cortex-a7.recorded|cortex-a7|1024||--virtualization")
foreach(run IN LISTS cache_qemu_runs)
  string(REPLACE "|" ";" fields "${run}")
  list(GET fields 0 name)
  list(GET fields 1 cpu)
  list(GET fields 2 memory)
  list(GET fields 3 arg)
  list(GET fields 4 option)
  orvik_add_host_test(cache.qemu.${name} LABEL system TIMEOUT 60
    COMMAND ${Python3_EXECUTABLE} ${cache_runner}
            --qemu ${ORVIK_QEMU_SYSTEM_ARM} --cpu ${cpu} --memory ${memory}
            --arg=${arg} ${option} --timeout 30
            --log ${CMAKE_CURRENT_BINARY_DIR}/cache.qemu.${name}.log
            ${cache_test_bin})
endforeach()
