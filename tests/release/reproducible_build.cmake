# The release runner builds to the same bytes from any folder: copies the
# source tree into two folders whose paths differ (in names and lengths),
# configures each with the release preset PRESET and builds the runner, then
# checks that
#   - the two runners are the same bytes;
#   - no text in the runner names a folder of either build, the source tree
#     or the build that runs this test (OUTER);
#   - on Windows (a PE file) the file header's time stamp is 0.
# The builds are some seconds apart, so a time stamp would differ.
#
#   cmake -DSOURCE=DIR -DOUTER=DIR -DWORK=DIR -DPRESET=NAME -DPROGRAM=FILE
#         [-DKEY=NAME.pub] -P reproducible_build.cmake
# PROGRAM is the runner's file name in bin/; KEY the public key both runners
# carry. WORK is emptied first and removed when every check holds. The
# builds take CMAKE_BUILD_PARALLEL_LEVEL jobs (default: every processor).
cmake_minimum_required(VERSION 3.25)
foreach(argument SOURCE OUTER WORK PRESET PROGRAM)
  if(NOT ${argument})
    message(FATAL_ERROR "usage: cmake -DSOURCE=DIR -DOUTER=DIR -DWORK=DIR -DPRESET=NAME "
      "-DPROGRAM=FILE [-DKEY=NAME.pub] -P reproducible_build.cmake")
  endif()
endforeach()
if(DEFINED ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
else()
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()

# The source tree as it is, edits included: every entry at its top but the
# repository and the build folders.
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${SOURCE} ${SOURCE}/*)
set(skipped .git build)
file(RELATIVE_PATH outer_inside ${SOURCE} ${OUTER})
if(NOT outer_inside MATCHES "^\\.\\./" AND NOT outer_inside STREQUAL "")
  string(REGEX REPLACE "/.*" "" outer_top "${outer_inside}")
  list(APPEND skipped ${outer_top})
endif()
list(REMOVE_ITEM entries ${skipped})

file(REMOVE_RECURSE ${WORK})
# Two layouts: the build inside the source (as the presets put it) and
# beside it, under names of other lengths.
set(copies ${WORK}/a/src ${WORK}/second-place/source-tree)
set(builds ${WORK}/a/src/build/out ${WORK}/second-place/release-build)
set(programs "")
foreach(index 0 1)
  list(GET copies ${index} copy)
  list(GET builds ${index} build)
  file(MAKE_DIRECTORY ${copy})
  foreach(entry IN LISTS entries)
    file(COPY ${SOURCE}/${entry} DESTINATION ${copy})
  endforeach()
  set(configure ${CMAKE_COMMAND} --preset ${PRESET} -B ${build})
  if(KEY)
    list(APPEND configure -DVELLUM_SIGNING_KEY=${KEY})
  endif()
  foreach(step configure build)
    if(step STREQUAL "build")
      set(command ${CMAKE_COMMAND} --build ${build} --target vpatch --parallel ${jobs})
    else()
      set(command ${configure})
    endif()
    execute_process(COMMAND ${command} WORKING_DIRECTORY ${copy}
      OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${step} of ${copy} (preset ${PRESET}) failed (${status}):\n${output}")
    endif()
  endforeach()
  list(APPEND programs ${build}/bin/${PROGRAM})
endforeach()

list(GET programs 0 first)
list(GET programs 1 second)
file(SIZE ${first} size)
file(SHA256 ${first} first_hash)
file(SHA256 ${second} second_hash)
if(NOT first_hash STREQUAL second_hash)
  execute_process(COMMAND cmp -l ${first} ${second} OUTPUT_VARIABLE differences ERROR_QUIET)
  string(SUBSTRING "${differences}" 0 600 differences)
  message(FATAL_ERROR "the two builds of ${PROGRAM} differ (offset, then the bytes in octal):\n"
    "${differences}\n${first}\n${second}")
endif()

set(folders ${WORK} ${SOURCE} ${OUTER})
foreach(folder IN LISTS folders)
  file(REAL_PATH ${folder} real)
  list(APPEND folders ${real})
endforeach()
list(REMOVE_DUPLICATES folders)
file(STRINGS ${first} texts REGEX "/")
set(found "")
foreach(text IN LISTS texts)
  foreach(folder IN LISTS folders)
    string(FIND "${text}" "${folder}" at)
    if(at GREATER_EQUAL 0)
      list(APPEND found "${text}")
    endif()
  endforeach()
endforeach()
if(found)
  list(LENGTH found count)
  list(SUBLIST found 0 10 shown)
  list(JOIN shown "\n  " shown)
  message(FATAL_ERROR "${PROGRAM} names a build's folder in ${count} texts, such as:\n  ${shown}")
endif()

file(READ ${first} magic LIMIT 2 HEX)
if(magic STREQUAL "4d5a")
  # "MZ": the PE header's offset is the word at 0x3C; the time stamp is the
  # word 8 bytes into the header ("PE\0\0", machine, section count).
  file(READ ${first} offset OFFSET 60 LIMIT 4 HEX)
  string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1" offset "${offset}")
  math(EXPR at "${offset} + 8")
  file(READ ${first} stamp OFFSET ${at} LIMIT 4 HEX)
  if(NOT stamp STREQUAL "00000000")
    message(FATAL_ERROR "${PROGRAM}: the file header's time stamp is 0x${stamp}, not 0")
  endif()
endif()

message("${PROGRAM} (preset ${PRESET}): ${size} bytes, the same from both builds, SHA-256 ${first_hash}")
file(REMOVE_RECURSE ${WORK})
