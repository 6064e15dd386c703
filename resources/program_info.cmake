# The runner's version block and application manifest on Windows
# (program.rc.in, program.manifest.in), from these settings:
#
#   VELLUM_COMPANY_NAME, VELLUM_PRODUCT_NAME, VELLUM_FILE_DESCRIPTION,
#   VELLUM_COPYRIGHT     texts of the version block
#   VELLUM_FILE_VERSION, VELLUM_PRODUCT_VERSION
#                        one to four numbers with dots (each at most 65535);
#                        default the project's version
#   VELLUM_EXECUTION_LEVEL
#                        the rights the runner asks for when it starts:
#                        asInvoker (default: the user's own, enough for an
#                        install folder the user can write),
#                        highestAvailable, or requireAdministrator (Windows
#                        asks for an administrator at each start)
#
# The manifest (program.manifest.in; the shipped file carries no comments):
#   requestedExecutionLevel  VELLUM_EXECUTION_LEVEL. Stating any level also
#                        keeps Windows from guessing that a program whose
#                        name holds "patch" is an installer that needs an
#                        administrator.
#   supportedOS          the Windows versions the runner is written for,
#                        which then give it their own behaviour, not that of
#                        an older version: Vista, 7, 8, 8.1, and 10 and 11
#                        (one identifier), in that order
#   dpiAware             true: its boxes are drawn at the display's scale,
#                        not stretched
#   assemblyIdentity     named after company and product (their letters and
#                        digits), with the file version
#
# vellum_program_resources(TARGET) gives TARGET both resources on Windows
# and nothing elsewhere.
set(VELLUM_COMPANY_NAME "Orrery Works" CACHE STRING "Company name of the runner's version block")
set(VELLUM_PRODUCT_NAME "Dunmark Patch" CACHE STRING "Product name of the runner's version block")
set(VELLUM_FILE_DESCRIPTION "Dunmark patch runner" CACHE STRING
  "File description of the runner's version block (and its manifest)")
set(VELLUM_COPYRIGHT "Copyright (C) Orrery Works" CACHE STRING "Copyright of the runner's version block")
set(VELLUM_FILE_VERSION "${PROJECT_VERSION}" CACHE STRING
  "File version of the runner (default: the project's version)")
set(VELLUM_PRODUCT_VERSION "${PROJECT_VERSION}" CACHE STRING
  "Product version of the runner's version block (default: the project's version)")
set(VELLUM_EXECUTION_LEVEL "asInvoker" CACHE STRING
  "The rights the runner asks for when it starts (its manifest's requestedExecutionLevel)")
set_property(CACHE VELLUM_EXECUTION_LEVEL PROPERTY STRINGS asInvoker highestAvailable requireAdministrator)

foreach(setting COMPANY_NAME PRODUCT_NAME FILE_DESCRIPTION COPYRIGHT)
  # Printable ASCII: the version block's texts are written in a resource
  # script, where a quote or a backslash would have to be escaped.
  if(NOT VELLUM_${setting} MATCHES "^[ -~]*$" OR VELLUM_${setting} MATCHES "[\"\\\\]")
    message(FATAL_ERROR "VELLUM_${setting}: '${VELLUM_${setting}}' must be printable ASCII "
      "without quotes or backslashes")
  endif()
endforeach()
if(NOT VELLUM_EXECUTION_LEVEL MATCHES "^(asInvoker|highestAvailable|requireAdministrator)$")
  message(FATAL_ERROR "VELLUM_EXECUTION_LEVEL: '${VELLUM_EXECUTION_LEVEL}' is none of "
    "asInvoker, highestAvailable, requireAdministrator")
endif()

# A version's four numbers, for every folder: VAR_NUMBERS "a,b,c,d" for the
# resource script (and the tests), VAR_DOTTED "a.b.c.d" for the manifest.
function(vellum_version_numbers setting)
  set(version "${${setting}}")
  if(NOT version MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "${setting}: '${version}' is not one to four numbers with dots (1.2.3)")
  endif()
  string(REPLACE "." ";" numbers "${version}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "${setting}: '${version}' has a number above 65535")
    endif()
  endforeach()
  string(REPLACE ";" "," joined "${numbers}")
  set(${setting}_NUMBERS "${joined}" CACHE INTERNAL "")
  string(REPLACE ";" "." joined "${numbers}")
  set(${setting}_DOTTED "${joined}" CACHE INTERNAL "")
endfunction()
vellum_version_numbers(VELLUM_FILE_VERSION)
vellum_version_numbers(VELLUM_PRODUCT_VERSION)

if(VELLUM_PLATFORM STREQUAL "win32")
  # The manifest's assembly name: company and product, letters and digits.
  string(REGEX REPLACE "[^A-Za-z0-9]" "" company "${VELLUM_COMPANY_NAME}")
  string(REGEX REPLACE "[^A-Za-z0-9]" "" product "${VELLUM_PRODUCT_NAME}")
  set(VELLUM_ASSEMBLY_NAME "${company}.${product}")
  # The description is XML text in the manifest.
  set(description "${VELLUM_FILE_DESCRIPTION}")
  string(REPLACE "&" "&amp;" description "${description}")
  string(REPLACE "<" "&lt;" description "${description}")
  string(REPLACE ">" "&gt;" description "${description}")
  set(info ${CMAKE_CURRENT_BINARY_DIR}/program)
  set(VELLUM_FILE_DESCRIPTION_XML "${description}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/program.manifest.in ${info}/program.manifest @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/program.rc.in ${info}/program.rc @ONLY)
  add_library(vellum_program_info OBJECT ${info}/program.rc)
  target_include_directories(vellum_program_info PRIVATE ${info})
  set_source_files_properties(${info}/program.rc PROPERTIES OBJECT_DEPENDS ${info}/program.manifest)
endif()

function(vellum_program_resources target)
  if(TARGET vellum_program_info)
    target_link_libraries(${target} PRIVATE vellum_program_info)
  endif()
endfunction()
