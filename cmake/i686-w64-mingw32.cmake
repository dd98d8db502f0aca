# Cross-build for 32-bit Windows with Debian's mingw-w64 (-posix compilers:
# the win32 thread model lacks std::mutex and std::thread). The programs are
# static (no libgcc, libstdc++ or winpthread DLLs to ship) and run under Wine,
# which ctest uses as the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TARNWICK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNWICK_MINGW_TRIPLE}-windres)

# What scripts/windows-deps.sh cross-built (GoogleTest, ...), cached outside
# the clone; the link there points at the set keyed by what built it.
if(NOT DEFINED TARNWICK_WIN_PREFIX)
  if(DEFINED ENV{TARNWICK_WIN_PREFIX})
    set(TARNWICK_WIN_PREFIX $ENV{TARNWICK_WIN_PREFIX})
  elseif(DEFINED ENV{TARNWICK_CACHE})
    set(TARNWICK_WIN_PREFIX $ENV{TARNWICK_CACHE}/${TARNWICK_MINGW_TRIPLE})
  else()
    set(TARNWICK_WIN_PREFIX $ENV{HOME}/.cache/tarnwick/${TARNWICK_MINGW_TRIPLE})
  endif()
endif()
set(TARNWICK_WIN_PREFIX ${TARNWICK_WIN_PREFIX} CACHE PATH "Cross-built dependencies")

# libyal's container libraries from scripts/libyal-mingw.sh, through its link
# beside that prefix unless told the exact one.
if(NOT DEFINED TARNWICK_LIBYAL_PREFIX)
  get_filename_component(_tarnwick_cache ${TARNWICK_WIN_PREFIX} DIRECTORY)
  set(TARNWICK_LIBYAL_PREFIX ${_tarnwick_cache}/libyal-mingw)
  unset(_tarnwick_cache)
endif()
set(TARNWICK_LIBYAL_PREFIX ${TARNWICK_LIBYAL_PREFIX} CACHE PATH "Cross-built libyal libraries")

set(CMAKE_FIND_ROOT_PATH /usr/${TARNWICK_MINGW_TRIPLE} ${TARNWICK_WIN_PREFIX}
                         ${TARNWICK_LIBYAL_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wxMSW from scripts/wxmsw.sh, through the link it keeps beside that prefix.
if(NOT DEFINED wxWidgets_CONFIG_EXECUTABLE)
  get_filename_component(_tarnwick_cache ${TARNWICK_WIN_PREFIX} DIRECTORY)
  set(wxWidgets_CONFIG_EXECUTABLE ${_tarnwick_cache}/wxmsw/bin/wx-config)
  unset(_tarnwick_cache)
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ccache where there is one (scripts/windows-deps.sh installs it): a fresh
# clone's build then compiles only what changed since the cache saw it.
find_program(TARNWICK_CCACHE ccache)
if(TARNWICK_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${TARNWICK_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${TARNWICK_CCACHE})
endif()

# Wine through our wrapper, which makes the Wine prefix first when there is none.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
