# Toolchain file for the armhf unit-test tree: the host's unit tests built as 32-bit ARM Linux
# programs by Debian's armhf cross compiler and run under qemu-arm's user mode.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_ASM_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
find_program(ORVIK_QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVIK_QEMU_ARM})
set(ORVIK_UNIT_TREE armhf CACHE STRING "unit-test tree" FORCE)
