# The authoring kit as an installation (cmake --install) and as a Debian
# package (cpack, in the build folder): vlm in bin/, the released runners in
# lib/vellum/ (where vlm runner looks when no --base is given), the README in
# share/doc/vellum/ and vlm's manual page in share/man/man1/. Linux builds
# only: the kit runs on Linux. scripts/package makes the package from the
# release presets.
#
# The Windows runner comes from a build of its own (the win32-release
# preset): VELLUM_INSTALL_WINDOWS_RUNNER names the built vpatch.exe, which
# the kit installs beside the native runner. Empty: the kit holds the native
# runner alone.
if(VELLUM_PLATFORM STREQUAL "win32" OR VELLUM_FUZZ)
  return()
endif()

# Installing (and so cpack) takes what is built and builds nothing: the kit's
# test packs the build under test while other tests run its programs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(VELLUM_INSTALL_WINDOWS_RUNNER "" CACHE FILEPATH
  "A built Windows runner (vpatch.exe of the win32-release preset) for the kit to install")
set(VELLUM_KIT_RUNNERS lib/vellum)

install(TARGETS vlm RUNTIME DESTINATION bin)
install(TARGETS vpatch RUNTIME DESTINATION ${VELLUM_KIT_RUNNERS})
if(VELLUM_INSTALL_WINDOWS_RUNNER)
  get_filename_component(windows_runner "${VELLUM_INSTALL_WINDOWS_RUNNER}" ABSOLUTE
                         BASE_DIR ${PROJECT_SOURCE_DIR})
  install(FILES ${windows_runner} DESTINATION ${VELLUM_KIT_RUNNERS} RENAME vpatch.exe)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vellum)
install(FILES ${VELLUM_MAN_PAGE} DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellum)
set(CPACK_PACKAGE_VENDOR "Orrery Works")
set(CPACK_PACKAGE_CONTACT "Vellum maintainers <vellum@orrery-works.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "authoring kit for patches: vlm and the patch runners")
set(CPACK_PACKAGE_DESCRIPTION
  "vlm builds, checks, signs and bundles archives, makes a patch from two releases and shows what it would do; the released runners (vpatch.exe for 32-bit Windows, vpatch for Linux) are keyed with vlm runner.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The shared libraries vlm and vpatch link (libssl, libsqlite3, libzstd, the
# C++ run time), found by dpkg-shlibdeps (dpkg-dev) in the programs built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Wine runs the Windows runner on Linux, for trying a patch before it ships.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS wine)
include(CPack)
