# 64-bit ARM Linux with Debian's aarch64-linux-gnu cross compiler.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(FREQ_CROSS_TRIPLET aarch64-linux-gnu)
set(FREQ_CROSS_LOADER ld-linux-aarch64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
