# The Velmar board: 32-bit x86 (i686, x87 floating point, no SSE assumed),
# built on an x86_64 Debian host with multilib and the :i386 multiarch packages.
# 64-bit file offsets and inode numbers everywhere, as on x86_64: without
# them readdir and stat fail with EOVERFLOW on file systems with large inode
# numbers. No library passes off_t or struct stat across its interface, so
# this changes no ABI.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_FLAGS_INIT "-m32 -march=i686 -mfpmath=387 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-m32 -march=i686 -mfpmath=387 -D_FILE_OFFSET_BITS=64")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
