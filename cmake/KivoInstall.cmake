# What `cmake --install` puts under the prefix: headers, the shared library with its CMake
# package (targets, config and version files), a pkg-config file, the tool and its manual page.
# Each file belongs to the component of the Debian package that holds it (cmake/KivoPackage.cmake):
# runtime (the library under its soname), development (headers, the library's link name, the
# CMake and pkg-config files) and tool (the tool and its manual page, tools/kivoftp).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY include/kivoftp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS kivoftp EXPORT kivoftpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)

set(_kivo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kivoftp)
install(EXPORT kivoftpTargets NAMESPACE kivo:: DESTINATION ${_kivo_cmake_dir} COMPONENT development)
configure_package_config_file(cmake/kivoftpConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kivoftpConfig.cmake INSTALL_DESTINATION ${_kivo_cmake_dir})
# Before 1.0 a minor version may change the interface: only the same minor version matches.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kivoftpConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kivoftpConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kivoftpConfigVersion.cmake
        DESTINATION ${_kivo_cmake_dir} COMPONENT development)

# The pkg-config file finds the prefix from its own place, so it is right under whatever
# prefix the install is given (cmake --install --prefix, DESTDIR, a moved tree).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(KIVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(KIVO_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _kivo_up "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" _kivo_up "${_kivo_up}")
  set(KIVO_PC_PREFIX "\${pcfiledir}/${_kivo_up}")
  set(KIVO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(KIVO_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(KIVO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/kivoftp.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kivoftp.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kivoftp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

install(FILES docs/kivoftp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
