# Windows x64 from Linux: Debian's mingw-w64 with the posix thread model
# (g++-mingw-w64-x86-64-posix), so that std::thread and std::mutex exist.
# Tests run under Wine (see cmake/platform.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(QUORVEL_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVEL_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVEL_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVEL_CROSS_TRIPLE}-windres)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)

# libgcc, libstdc++ and winpthread are linked into every binary, so that a game
# ships the module and the SDK and nothing of the toolchain's.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
