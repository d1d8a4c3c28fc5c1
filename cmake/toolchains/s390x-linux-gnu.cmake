# IBM Z Linux (64-bit, big-endian) with Debian's s390x-linux-gnu cross compiler.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(FREQ_CROSS_TRIPLET s390x-linux-gnu)
set(FREQ_CROSS_LOADER ld64.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
