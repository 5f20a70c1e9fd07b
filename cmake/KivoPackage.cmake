# Debian packages: cmake --build BUILD --target package (or cpack in BUILD) writes, named and
# split as Debian does:
#   libkivoftp0     the shared library under its soname (section libs)
#   libkivoftp-dev  headers, the link name libkivoftp.so, the CMake package, kivoftp.pc
#   kivoftp         the command-line tool and its manual page (compressed, as Debian ships them)
# dpkg-shlibdeps finds what each binary needs of the system (libc6, libssl3, libzip4, libedit2,
# libstdc++6 and so on); libkivoftp-dev needs exactly the library of its own version. The tool
# links the library statically (as the tests do) and so needs no libkivoftp0.
set(KIVO_PACKAGE_MAINTAINER "kivoftp developers <kivoftp@localhost>" CACHE STRING
    "The Maintainer field of the Debian packages")
set(KIVO_PACKAGE_RELEASE 1 CACHE STRING "The Debian revision of the packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kivoftp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${KIVO_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tool)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KIVO_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(_kivo_deb_version ${PROJECT_VERSION}-${KIVO_PACKAGE_RELEASE})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/KivoPackageManPages.cmake)

# The library package is named after the soname, so that a new soname makes a package that
# installs beside the old one.
get_target_property(_kivo_soversion kivoftp SOVERSION)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkivoftp${_kivo_soversion})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# A shlibs file, so that packages built against the library depend on the library package of
# at least this version.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "FTP client library for Linux (shared library)
kivoftp is an FTP client library written in C++20: one kivo::Ftp object logs in to a server
(directly, through SOCKS or an FTP proxy), sends commands and moves files and listings over
FTP or FTPS, blocking or event-driven on the thread's kivo::EventLoop.
This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkivoftp-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${_kivo_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "FTP client library for Linux (development files)
kivoftp is an FTP client library written in C++20: one kivo::Ftp object logs in to a server
(directly, through SOCKS or an FTP proxy), sends commands and moves files and listings over
FTP or FTPS, blocking or event-driven on the thread's kivo::EventLoop.
This package holds the headers, the CMake package (find_package(kivoftp)) and the
pkg-config file.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME kivoftp)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "FTP and FTPS client for the command line and scripts
kivoftp gets, puts and lists files (one at a time or many by pattern) over FTP and FTPS
(explicit and implicit TLS), through SOCKS and FTP proxies, in one-shot commands or an
interactive shell, with distinct exit codes for scripts.")

include(CPack)
