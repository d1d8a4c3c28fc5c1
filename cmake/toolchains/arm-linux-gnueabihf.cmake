# 32-bit ARM Linux (hard float) with Debian's arm-linux-gnueabihf cross compiler.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(FREQ_CROSS_TRIPLET arm-linux-gnueabihf)
set(FREQ_CROSS_LOADER ld-linux-armhf.so.3)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
