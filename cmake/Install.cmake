include(CMakePackageConfigHelpers)
include(GNUInstallDirs)

set(header_folder ${CMAKE_INSTALL_INCLUDEDIR}/zpwebhelper)
set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/zpwebhelper)

set_target_properties(zpwebhelper PROPERTIES INSTALL_RPATH $ORIGIN)
install(TARGETS zpwebhelper zpplatform EXPORT zpwebhelper INCLUDES DESTINATION ${header_folder})

install(DIRECTORY platform/include/ ${PROJECT_BINARY_DIR}/include/ DESTINATION ${header_folder})
install(CODE "set(source_folder \"${PROJECT_SOURCE_DIR}\")\nset(header_folder \"${header_folder}\")")
install(SCRIPT cmake/InstallPublicHeaders.cmake)

install(EXPORT zpwebhelper NAMESPACE zp:: FILE zpwebhelperTargets.cmake DESTINATION ${package_folder})
write_basic_package_version_file(zpwebhelperConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES cmake/zpwebhelperConfig.cmake ${PROJECT_BINARY_DIR}/zpwebhelperConfigVersion.cmake
    DESTINATION ${package_folder})
