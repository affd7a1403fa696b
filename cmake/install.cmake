# Installation: the programs (vmq_program installs them into <prefix>/bin), the libraries with
# their public headers and a CMake package, the man pages, and a Debian package through CPack.
include(CMakePackageConfigHelpers)

set(vmq_installed_libraries)
foreach(unit IN LISTS VMQ_UNITS)
  string(REPLACE "/" "_" target "vmq_${unit}")
  if(TARGET ${target})
    get_target_property(kind ${target} TYPE)
    if(kind MATCHES "LIBRARY")
      list(APPEND vmq_installed_libraries ${target})
    endif()
  endif()
endforeach()
install(TARGETS ${vmq_installed_libraries} EXPORT VelmoraQuorbitTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velmora-quorbit
        FILES_MATCHING PATTERN "*.h" PATTERN "*.def"
        PATTERN "cmd" EXCLUDE PATTERN "testdata" EXCLUDE)

# Every pkg-config module a unit links, as PREFIX=module, for the package to find again.
set(VMQ_PKG_MODULES "SODIUM=libsodium;sodium=libsodium;RE2=re2;LIBCURL=libcurl;URIPARSER=liburiparser;LIBSSL=libssl;OPENSSL=libcrypto")
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VelmoraQuorbit)
install(EXPORT VelmoraQuorbitTargets NAMESPACE VelmoraQuorbit:: DESTINATION ${cmake_dir})
configure_package_config_file(cmake/VelmoraQuorbitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VelmoraQuorbitConfig.cmake INSTALL_DESTINATION ${cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VelmoraQuorbitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VelmoraQuorbitConfig.cmake
              ${CMAKE_BINARY_DIR}/VelmoraQuorbitConfigVersion.cmake DESTINATION ${cmake_dir})

file(GLOB man_pages ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-quorbit-tools)
set(CPACK_PACKAGE_VENDOR "Velmora Quorbit")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Velmora Quorbit job tools (jobgauge, envshim, runstamp, streamstamp, vmqadmin) and server libraries")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/velmora-quorbit)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Velmora Quorbit developers <dev@velmora-quorbit.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
