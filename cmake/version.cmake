# The version that the programs report: the project's (project(... VERSION))
# and the commit they were built from, which vlm --version names.
#
# The commit is git's HEAD when the source folder is the top of a git
# checkout, "unknown" otherwise (a copy or an archive of the source, or a
# folder inside some other checkout); VELLUM_COMMIT gives it when set, e.g.
# for a build from an archive whose commit is known. Only the commit is
# taken, never the time or the state of the work tree, so that two builds of
# one commit say the same. A new HEAD configures the build again.
set(VELLUM_COMMIT "" CACHE STRING
  "The commit that vlm --version names (empty: git's HEAD at configure time, or unknown)")

set(VELLUM_BUILD_COMMIT unknown)
if(VELLUM_COMMIT)
  set(VELLUM_BUILD_COMMIT ${VELLUM_COMMIT})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --show-toplevel
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE top RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(status EQUAL 0)
      file(REAL_PATH "${top}" top)
      file(REAL_PATH "${PROJECT_SOURCE_DIR}" source)
    endif()
    if(status EQUAL 0 AND top STREQUAL source)
      execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=12 HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE commit RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
        set(VELLUM_BUILD_COMMIT ${commit})
      endif()
      # HEAD's log changes with every commit and checkout.
      foreach(name HEAD logs/HEAD)
        execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path ${name}
          WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
          OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(path AND EXISTS "${path}")
          set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
        endif()
      endforeach()
    endif()
  endif()
endif()
if(NOT VELLUM_BUILD_COMMIT MATCHES "^[0-9A-Za-z._-]+$")
  message(FATAL_ERROR "VELLUM_COMMIT: '${VELLUM_BUILD_COMMIT}' is not a commit name "
    "(letters, digits, '.', '_' and '-')")
endif()

# vellum_version: the header vellum_version.h, which defines VELLUM_VERSION
# ("x.y.z") and VELLUM_COMMIT. Rewritten only when they change.
set(VELLUM_VERSION_FOLDER ${CMAKE_BINARY_DIR}/generated/version)
file(CONFIGURE OUTPUT ${VELLUM_VERSION_FOLDER}/vellum_version.h CONTENT
"// Generated at configure time (cmake/version.cmake).
#pragma once
#define VELLUM_VERSION \"@PROJECT_VERSION@\"
#define VELLUM_COMMIT \"@VELLUM_BUILD_COMMIT@\"
" @ONLY)
add_library(vellum_version INTERFACE)
target_include_directories(vellum_version INTERFACE ${VELLUM_VERSION_FOLDER})
