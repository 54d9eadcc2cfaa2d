# jvm_bench_doc_tables: the benchmark's table shape (JvmBench --shape), then
# doc_tables.py's check of docs/benchmarks.md against it and its self-test
# on it. RUN, CHECK and SELF_TEST are command lines (lists), SHAPE the file
# they share.
execute_process(COMMAND ${RUN} --shape --markdown ${SHAPE} OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "JvmBench --shape failed (${rc})")
endif()
execute_process(COMMAND ${CHECK} ${SHAPE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "docs/benchmarks.md: the JVM benchmark's tables differ from the benchmark's")
endif()
execute_process(COMMAND ${SELF_TEST} ${SHAPE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "doc_tables.py's self-test failed")
endif()
