# What `cmake --install` puts under the prefix (built by the target `installable`):
#   lib/libzdb.so.1.0.0, its SONAME link libzdb.so.1 and the development link libzdb.so;
#   include/zdb/*.h, the public headers (compile with -I<prefix>/include/zdb);
#   lib/pkgconfig/zdb.pc and lib/cmake/zdb (find_package(zdb) gives the target zdb::zdb);
#   libexec/zdb/, the programs the library starts (driver, file server, shared-memory service and
#   loader, boot program, login daemon);
#   lib/zdb/, the modules it loads (the in-process driver, the event-message library, the
#   performance-counter library, the login daemon's port library).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS zdb_public EXPORT zdbTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
file(GLOB zdb_public_headers ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${zdb_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zdb
  COMPONENT development)

# The target `installable` builds what the rules below install and nothing else (no test, no
# benchmark): `cmake --build <build> --target installable && cmake --install <build>`.
add_custom_target(installable)
add_dependencies(installable zdb_public)
foreach(program zdb_driver zdb_fs zdb_shmserv zdb_shmload ipc_boot zdb_logind)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/zdb
      COMPONENT runtime)
    add_dependencies(installable ${program})
  endif()
endforeach()
foreach(module zdb_driver_library zdb_evmsg zperfdll rexeccfg)
  if(TARGET ${module})
    install(TARGETS ${module} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zdb
      COMPONENT runtime NAMELINK_SKIP)
    add_dependencies(installable ${module})
  endif()
endforeach()

# The pkg-config file finds the prefix from its own place, so the tree can be installed anywhere.
file(RELATIVE_PATH ZDB_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ZDB_PC_TO_PREFIX "${ZDB_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/tools/package/zdb.pc.in ${CMAKE_BINARY_DIR}/zdb.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zdb.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

install(EXPORT zdbTargets NAMESPACE zdb:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zdb
  COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/tools/package/zdbConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zdbConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zdb)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zdbConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zdbConfig.cmake ${CMAKE_BINARY_DIR}/zdbConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/zdb COMPONENT development)

# The same for the build tree, as pkg-config's uninstalled variant: with PKG_CONFIG_PATH set to
# <build>/pkgconfig, `pkg-config zdb` gives the source's include/ and the built libzdb.so (the demo
# is built this way).
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/pkgconfig/zdb-uninstalled.pc CONTENT
"libdir=$<TARGET_FILE_DIR:zdb_public>
includedir=${CMAKE_SOURCE_DIR}/include

Name: zdb
Description: Database access library (build tree)
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir}
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -lzdb
")
