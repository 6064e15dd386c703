# Fills a fuzz target's build corpus afresh: empties the folder CORPUS, then
# runs SEEDER, which writes the seeds into it.
#   cmake -DSEEDER=PROGRAM -DCORPUS=FOLDER -P seed_corpus.cmake
if(NOT SEEDER OR NOT CORPUS)
  message(FATAL_ERROR "usage: cmake -DSEEDER=PROGRAM -DCORPUS=FOLDER -P seed_corpus.cmake")
endif()
file(REMOVE_RECURSE "${CORPUS}")
execute_process(COMMAND "${SEEDER}" "${CORPUS}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SEEDER} ${CORPUS}: ${status}")
endif()
