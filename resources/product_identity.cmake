# The product's identity: where the runner finds the product's settings and
# records the patch, the names of those values and the programs and files
# it names. One table, compiled into the settings store (vellum/reg/
# product.h), which the runner, vlm plan and vlm reg all read; the defaults
# are the product the runner is written for. Set them when configuring
# (-DNAME=VALUE):
#
#   VELLUM_PRODUCT_KEY     the product's key, read (HKLM): a root and a key
#                          name below it, "Software\Orrery Works\Dunmark"
#   VELLUM_PATCH_KEY       the patch's key, written (HKLM), the same way:
#                          "Software\Tarnlink\Patch"
#   VELLUM_VALUE_<NAME>    the value names: INSTALL_PATH and CD_PATH (read
#                          from the product's key), PATCHES, SRC_DATA,
#                          DST_DATA, LAUNCHER, KEEP_FILES and FAILED_LINES
#                          (written under the patch's key)
#   VELLUM_PROGRAM_<NAME>  the names of files in the install folder or on
#                          the CD: LAUNCHER (the product's program, the
#                          value LAUNCHER), UPDATER (started when a list
#                          queues nothing), CD_INSTALLER (the value SRC_DATA)
#                          and RUNTIME_ARCHIVE (the value DST_DATA)
#
# A key path is the root, every folder but the last, then the key: the
# settings store composes root + key, so the two roots are the key paths
# without their last names. The memory manager's options (the key
# "Internal") lie under the product key's root.
#
# vellum_product_table(OUTPUT [NAME VALUE]...) writes the table's source to
# OUTPUT, with the settings above or, for NAME (a setting's name without
# VELLUM_), VALUE: a program linked with such a source of its own in front
# of the library is a product of other names (the library's table is never
# linked into it).
set(VELLUM_PRODUCT_KEY "Software\\Orrery Works\\Dunmark" CACHE STRING
  "The product's settings key (HKLM): a root and a key, read by the runner")
set(VELLUM_PATCH_KEY "Software\\Tarnlink\\Patch" CACHE STRING
  "The patch's settings key (HKLM): a root and a key, written by the runner")
set(VELLUM_PRODUCT_VALUES
  INSTALL_PATH InstallPath CD_PATH DunCD PATCHES Patches SRC_DATA SrcData DST_DATA DstData
  LAUNCHER Launcher KEEP_FILES KeepFiles FAILED_LINES FailedLines)
set(VELLUM_PRODUCT_PROGRAMS
  LAUNCHER Dunmark.exe UPDATER tlupdate.exe CD_INSTALLER install.exe RUNTIME_ARCHIVE Patch_rt.vlm)
set(VELLUM_PRODUCT_SETTINGS PRODUCT_KEY PATCH_KEY)
while(VELLUM_PRODUCT_VALUES)
  list(POP_FRONT VELLUM_PRODUCT_VALUES name default)
  set(VELLUM_VALUE_${name} ${default} CACHE STRING "Settings value name ${name} of the runner")
  list(APPEND VELLUM_PRODUCT_SETTINGS VALUE_${name})
endwhile()
while(VELLUM_PRODUCT_PROGRAMS)
  list(POP_FRONT VELLUM_PRODUCT_PROGRAMS name default)
  set(VELLUM_PROGRAM_${name} ${default} CACHE STRING "File name ${name} the runner names")
  list(APPEND VELLUM_PRODUCT_SETTINGS PROGRAM_${name})
endwhile()

# The longest value or file name (kProductNameMax in vellum/reg/product.h):
# the runner composes a path of 259 characters and a file name
# (vpatch::kComposedSize has room for the quotes, the backslash and this
# many characters).
set(VELLUM_PRODUCT_NAME_MAX 64)

# Sets `problem` to what is wrong with VALUE for the setting NAME, or to "".
function(vellum_product_problem problem name value)
  set(text "")
  if(NOT value MATCHES "^[ -~]+$" OR value MATCHES "[\"]")
    set(text "must be printable ASCII without quotes, and not empty")
  elseif(name MATCHES "_KEY$")
    # Two names at least, none empty: the root keeps a backslash at its end.
    if(NOT value MATCHES "^[^\\\\]+(\\\\[^\\\\]+)+$")
      set(text "must be a root and a key, e.g. Software\\Maker\\Product, without empty names")
    else()
      string(LENGTH "${value}" length)
      if(length GREATER 200)
        set(text "is longer than 200 characters: the settings store's paths hold 259")
      endif()
    endif()
  elseif(name MATCHES "^VALUE_")
    string(LENGTH "${value}" length)
    if(value MATCHES "[\\\\]")
      set(text "must be a value name without backslashes")
    elseif(length GREATER VELLUM_PRODUCT_NAME_MAX)
      set(text "is longer than ${VELLUM_PRODUCT_NAME_MAX} characters")
    endif()
  else()
    string(LENGTH "${value}" length)
    if(value MATCHES "[\\\\/:*?<>|]" OR value MATCHES "^[ .]|[ .]$")
      set(text "must be a file name Windows holds, without folders")
    elseif(length GREATER VELLUM_PRODUCT_NAME_MAX)
      set(text "is longer than ${VELLUM_PRODUCT_NAME_MAX} characters")
    endif()
  endif()
  set(${problem} "${text}" PARENT_SCOPE)
endfunction()

foreach(setting IN LISTS VELLUM_PRODUCT_SETTINGS)
  vellum_product_problem(problem ${setting} "${VELLUM_${setting}}")
  if(problem)
    message(FATAL_ERROR "VELLUM_${setting}: '${VELLUM_${setting}}' ${problem}")
  endif()
endforeach()

set(VELLUM_PRODUCT_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/product_table.cpp.in)

function(vellum_product_table output)
  set(overrides ${ARGN})
  foreach(setting IN LISTS VELLUM_PRODUCT_SETTINGS)
    set(value_${setting} "${VELLUM_${setting}}")
  endforeach()
  while(overrides)
    list(POP_FRONT overrides name value)
    if(NOT name IN_LIST VELLUM_PRODUCT_SETTINGS)
      message(FATAL_ERROR "vellum_product_table: no setting ${name}")
    endif()
    vellum_product_problem(problem ${name} "${value}")
    if(problem)
      message(FATAL_ERROR "vellum_product_table: ${name} '${value}' ${problem}")
    endif()
    set(value_${name} "${value}")
  endwhile()
  # Each key path splits at its last backslash: the root keeps it.
  foreach(key PRODUCT PATCH)
    string(FIND "${value_${key}_KEY}" "\\" last REVERSE)
    math(EXPR after "${last} + 1")
    string(SUBSTRING "${value_${key}_KEY}" 0 ${after} root)
    string(SUBSTRING "${value_${key}_KEY}" ${after} -1 name)
    set(value_${key}_ROOT "${root}")
    set(value_${key}_NAME "${name}")
  endforeach()
  # C++ string literals: a backslash is written twice.
  foreach(setting IN LISTS VELLUM_PRODUCT_SETTINGS ITEMS PRODUCT_ROOT PRODUCT_NAME PATCH_ROOT PATCH_NAME)
    string(REPLACE "\\" "\\\\" PRODUCT_${setting} "${value_${setting}}")
  endforeach()
  configure_file(${VELLUM_PRODUCT_TEMPLATE} ${output} @ONLY)
endfunction()
