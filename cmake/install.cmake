# Installation: both libraries, the public headers, a CMake package config
# (find_package(libcert)) and a pkg-config file (libcert.pc).
include(CMakePackageConfigHelpers)

install(TARGETS tovplatform cert EXPORT libcertTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} ${CMAKE_INSTALL_INCLUDEDIR}/libcert)

# Public headers: every header of the library's folders except the internal
# ones, which callers never include.
set(LIBCERT_INTERNAL_HEADERS fault_seam.h settings.h ssl/owners.h ssl/pem_text.h)
foreach(dir platform descriptors catalogue store instance ua frame)
  file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR}/${dir} ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  foreach(header ${headers})
    if(dir STREQUAL "platform" AND header IN_LIST LIBCERT_INTERNAL_HEADERS)
      continue()
    endif()
    if(header MATCHES "_internal\\.h$")
      continue()
    endif()
    get_filename_component(sub ${header} DIRECTORY)
    install(FILES ${PROJECT_SOURCE_DIR}/${dir}/${header}
      DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/libcert/${dir}/${sub})
  endforeach()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/include/libcert/libcert.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/libcert)

install(EXPORT libcertTargets NAMESPACE libcert::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/libcert)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/libcertConfig.cmake.in
  ${PROJECT_BINARY_DIR}/libcertConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/libcert)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/libcertConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/libcertConfig.cmake ${PROJECT_BINARY_DIR}/libcertConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/libcert)

configure_file(${PROJECT_SOURCE_DIR}/cmake/libcert.pc.in ${PROJECT_BINARY_DIR}/libcert.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/libcert.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
