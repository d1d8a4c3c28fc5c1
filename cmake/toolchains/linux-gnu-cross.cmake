# Shared part of the cross toolchains for Debian's cross compilers
# (g++-<triplet>). The including file sets FREQ_CROSS_TRIPLET, FREQ_CROSS_LOADER
# and CMAKE_SYSTEM_PROCESSOR.
#
# The target's C library lives in /usr/<triplet>. Programs are linked with that
# tree's loader and an rpath into it, so that binfmt_misc with qemu-user runs
# them as they are: a test that starts a program needs no emulator prefix and no
# environment of its own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${FREQ_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${FREQ_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${FREQ_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages built for the target outside the root (GoogleTest) come in through
# CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(freq_cross_lib /usr/${FREQ_CROSS_TRIPLET}/lib)
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-Wl,--dynamic-linker=${freq_cross_lib}/${FREQ_CROSS_LOADER} -Wl,-rpath,${freq_cross_lib} -Wl,--disable-new-dtags")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath,${freq_cross_lib} -Wl,--disable-new-dtags")
