# The shipped build (VELLUM_RELEASE, the presets native-release and
# win32-release): the programs optimised at -O2 and stripped, and the same
# bytes whatever folders the source and the build lie in and whenever they
# are built.
#
# - -ffile-prefix-map (the debug, macro and profile maps at once) writes the
#   source folder as "." and the build folder as "build" wherever the
#   compiler records a path (__FILE__, debug information). The library names
#   its sources by tags ("VFile"), never by __FILE__; this covers what the
#   compiler and the headers add. The build folder's map comes last, so that
#   it wins for a build folder inside the source folder.
# - Windows: the linker writes 0 for the file header's time stamp.
# - The programs that ship are stripped (vellum_shipped_program).
if(VELLUM_RELEASE)
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "VELLUM_RELEASE needs CMAKE_BUILD_TYPE Release (it is '${CMAKE_BUILD_TYPE}')")
  endif()
  set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG")
  set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
  if(VELLUM_PLATFORM STREQUAL "win32")
    add_link_options(-Wl,--no-insert-timestamp)
  endif()
endif()

# vellum_shipped_program(TARGET): TARGET is a program that users get; a
# release build strips it.
function(vellum_shipped_program target)
  if(VELLUM_RELEASE)
    target_link_options(${target} PRIVATE -s)
  endif()
endfunction()
