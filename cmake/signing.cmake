# Signing at build time: the vlm that build steps run, and key pairs made for
# the tests, benchmarks and fuzzers (never committed, never a product's key).
#
# VELLUM_BUILD_VLM is the vlm command of build steps, VELLUM_BUILD_VLM_TARGET
# the target that makes it and VELLUM_BUILD_VLM_DEPENDS what a step that runs
# it depends on, so that a new vlm (a change of the format) makes the step
# again: natively the vlm of this build; in a cross build a native vlm built
# from the same source under build/<preset>/host (or the one VELLUM_HOST_VLM
# names), as a file.
if(VELLUM_PLATFORM STREQUAL "win32")
  set(VELLUM_HOST_VLM "" CACHE FILEPATH
    "A native vlm for the build steps of this cross build (empty: build one)")
  if(VELLUM_HOST_VLM)
    set(VELLUM_BUILD_VLM ${VELLUM_HOST_VLM})
    add_custom_target(host_vlm)
  else()
    include(ExternalProject)
    set(VELLUM_BUILD_VLM ${CMAKE_BINARY_DIR}/host/bin/vlm)
    # Its whole build: vlm, and the kit that its package holds (tests/kit)
    # with this build's runner as the kit's Windows runner.
    ExternalProject_Add(host_vlm
      SOURCE_DIR ${PROJECT_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/host
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DVELLUM_TESTS=OFF -DVELLUM_SIGNING_KEY=
                 -DVELLUM_INSTALL_WINDOWS_RUNNER=${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/vpatch.exe
      BUILD_COMMAND $(MAKE)
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${VELLUM_BUILD_VLM}
      LOG_CONFIGURE ON
      LOG_BUILD ON
      LOG_OUTPUT_ON_FAILURE ON)
  endif()
  set(VELLUM_BUILD_VLM_TARGET host_vlm)
  set(VELLUM_BUILD_VLM_DEPENDS ${VELLUM_BUILD_VLM})
else()
  set(VELLUM_BUILD_VLM $<TARGET_FILE:vlm>)
  set(VELLUM_BUILD_VLM_TARGET vlm)
  set(VELLUM_BUILD_VLM_DEPENDS vlm)
endif()

set(VELLUM_TEST_KEYS ${CMAKE_BINARY_DIR}/keys)

# vellum_test_key(NAME BITS): the key pair ${VELLUM_TEST_KEYS}/NAME.pub and
# NAME.key, made once by `vlm keygen` at build time; the target key_NAME makes
# it. Safe to call for the same NAME from several folders.
function(vellum_test_key name bits)
  if(TARGET key_${name})
    return()
  endif()
  set(base ${VELLUM_TEST_KEYS}/${name})
  add_custom_command(
    OUTPUT ${base}.pub ${base}.key
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELLUM_TEST_KEYS}
    COMMAND ${VELLUM_BUILD_VLM} keygen --bits ${bits} --force -o ${base}
    COMMENT "Making the test key pair ${name} (${bits} bits)"
    VERBATIM)
  add_custom_target(key_${name} DEPENDS ${base}.pub ${base}.key)
  add_dependencies(key_${name} ${VELLUM_BUILD_VLM_TARGET})
endfunction()

# vellum_test_key_resources(NAME KEY): the resource library NAME carrying the
# test key pair KEY's public key (see vellum_resource_library).
function(vellum_test_key_resources name key)
  vellum_resource_library(${name} KEY ${VELLUM_TEST_KEYS}/${key}.pub)
  add_dependencies(${name} key_${key})
endfunction()

# vellum_signed_archives(TARGET FOLDER KEY...): for each test key KEY (see
# vellum_test_key), made by the target TARGET at build time with vlm:
#   FOLDER/created_KEY.vlm    vlm create --sign: the entry before the tables
#   FOLDER/appended_KEY.exe   an enciphered archive behind FOLDER/host.exe
#                             with a trailer, signed afterwards by vlm sign:
#                             the entry added as the archive's last bytes
# Both store the files of FOLDER/content.
function(vellum_signed_archives target folder)
  set(content ${folder}/content)
  file(WRITE ${content}/readme.txt "Signed archives for the signature check.\r\n")
  string(REPEAT "0123456789abcdef" 700 level)
  file(WRITE ${content}/data/level.bin "${level}")
  string(REPEAT "MZ host program " 100 host)
  file(WRITE ${folder}/host.exe "${host}")
  set(inputs ${content}/readme.txt ${content}/data/level.bin ${folder}/host.exe)
  set(outputs "")
  foreach(key IN LISTS ARGN)
    set(created ${folder}/created_${key}.vlm)
    set(appended ${folder}/appended_${key}.exe)
    set(private ${VELLUM_TEST_KEYS}/${key}.key)
    add_custom_command(
      OUTPUT ${created} ${appended}
      COMMAND ${VELLUM_BUILD_VLM} create ${created} ${content} --sign ${private}
      COMMAND ${VELLUM_BUILD_VLM} create ${appended} ${content} --encrypt
              --prefix ${folder}/host.exe --trailer
      COMMAND ${VELLUM_BUILD_VLM} sign ${appended} --key ${private}
      DEPENDS ${inputs} ${private} ${VELLUM_BUILD_VLM_DEPENDS}
      COMMENT "Signing the test archives of ${key}"
      VERBATIM)
    list(APPEND outputs ${created} ${appended})
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
  add_dependencies(${target} ${VELLUM_BUILD_VLM_TARGET})
  foreach(key IN LISTS ARGN)
    add_dependencies(${target} key_${key})
  endforeach()
endfunction()
