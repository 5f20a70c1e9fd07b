include(GNUInstallDirs)
install(DIRECTORY include/kivoftp DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kivoftp EXPORT kivoftpTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(EXPORT kivoftpTargets NAMESPACE kivo:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kivoftp)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/kivoftpConfig.cmake
  "include(\${CMAKE_CURRENT_LIST_DIR}/kivoftpTargets.cmake)\n")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kivoftpConfig.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kivoftp)
configure_file(cmake/kivoftp.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kivoftp.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kivoftp.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
