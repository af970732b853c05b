# What `cmake --install` puts under the prefix: the shared library with its soname and link, the
# public header, a CMake package exporting velnorath::velnorath and a pkg-config file. The static
# library, the tools and the tests stay in the build tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VELNORATH_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/velnorath)

install(TARGETS velnorath EXPORT velnorathTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/velnorath/velnorath.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velnorath)
install(EXPORT velnorathTargets NAMESPACE velnorath:: DESTINATION ${VELNORATH_CMAKE_PACKAGE_DIR})

configure_package_config_file(cmake/velnorathConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/velnorathConfig.cmake
                              INSTALL_DESTINATION ${VELNORATH_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/velnorathConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velnorathConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/velnorathConfigVersion.cmake
        DESTINATION ${VELNORATH_CMAKE_PACKAGE_DIR})

# The pkg-config file names absolute directories, and the prefix is only known when installing
# (`cmake --install --prefix` overrides the configured one), so the last step of the template is
# filled in by the install script itself, just before the file is copied.
set(pc_libdir ${CMAKE_INSTALL_LIBDIR})
set(pc_includedir ${CMAKE_INSTALL_INCLUDEDIR})
if(NOT IS_ABSOLUTE ${pc_libdir})
  set(pc_libdir "\${prefix}/${pc_libdir}")
endif()
if(NOT IS_ABSOLUTE ${pc_includedir})
  set(pc_includedir "\${prefix}/${pc_includedir}")
endif()
set(VELNORATH_INSTALL_PREFIX "@VELNORATH_INSTALL_PREFIX@")
configure_file(cmake/velnorath.pc.in ${CMAKE_CURRENT_BINARY_DIR}/velnorath.pc.prefix @ONLY)
install(CODE "
  set(VELNORATH_INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/velnorath.pc.prefix\" \"${CMAKE_CURRENT_BINARY_DIR}/velnorath.pc\" @ONLY)")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/velnorath.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
