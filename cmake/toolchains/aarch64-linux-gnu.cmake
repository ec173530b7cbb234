# Cross-build for 64-bit Arm Linux (arm64) on a Debian amd64 machine, with Debian's cross
# compiler (crossbuild-essential-arm64) and the arm64 builds of the libraries installed beside
# the native ones (multiarch, scripts/install-cross-deps). There is no separate sysroot: the
# arm64 headers and libraries live under /usr in their own multiarch folders.
#
# Test programs run under qemu-user as an explicit emulator, so that nothing depends on the
# machine having binfmt handlers for Arm binaries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(PLENKO_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${PLENKO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PLENKO_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${PLENKO_CROSS_TRIPLET})

# The programs run against the arm64 C and C++ runtimes of the multiarch packages, the same
# builds an arm64 Debian 12 machine has, and not against the older copy the cross toolchain
# keeps under /usr/aarch64-linux-gnu (qemu's -L): under qemu 7.2 the child of a fork() in a
# program on that copy hangs, and so would every test that starts a process.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

# Tools run on this machine; libraries, headers and package files are the arm64 ones. Without
# a sysroot the search still starts at /, and CMAKE_LIBRARY_ARCHITECTURE picks the arm64
# multiarch folders over the native ones.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config must read only the arm64 package files (and the architecture-independent ones),
# never the native ones that sit on its default search path.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${PLENKO_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Qt's build tools (moc, rcc, the QML compilers) are the native ones of the same Qt release: the
# host tool packages are Multi-Arch: foreign, so they serve the arm64 Qt libraries as well.
set(QT_HOST_PATH /usr CACHE PATH "Where the Qt host tools are")
