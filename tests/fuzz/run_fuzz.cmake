# Runs one fuzz target for a bounded time. The seeds are copied into a corpus
# directory in the build tree first: libFuzzer adds the inputs it finds to its
# first corpus directory, and the source tree must stay untouched. A failed
# property leaves its input under ARTIFACTS and fails the test.
#
#   cmake -DFUZZER=<exe> -DSEEDS=<dir> -DCORPUS=<dir> -DARTIFACTS=<dir> -DSECONDS=<n> -P run_fuzz.cmake
foreach(var FUZZER SEEDS CORPUS ARTIFACTS SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzz.cmake: ${var} is not set")
  endif()
endforeach()

file(MAKE_DIRECTORY "${CORPUS}" "${ARTIFACTS}")
file(COPY "${SEEDS}/" DESTINATION "${CORPUS}")

execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -max_len=4096 -print_final_stats=1
          "-artifact_prefix=${ARTIFACTS}/" "${CORPUS}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); reproducer, if any, in ${ARTIFACTS}")
endif()
