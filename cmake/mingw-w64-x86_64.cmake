# Cross build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64-posix: the posix thread
# model, which std::thread and std::mutex need). Use together with -DRADIO_CORE_ONLY=ON: Debian has no
# Qt or media libraries for Windows. Tests run through Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RADIO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RADIO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RADIO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RADIO_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RADIO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained executables: no libstdc++, libgcc or winpthread DLLs to carry along.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(RADIO_WINE NAMES wine64 wine)
if(RADIO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${RADIO_WINE})
endif()
