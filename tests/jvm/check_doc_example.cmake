# Checks that the Java block of DOC between the markers
#   <!-- NAME.java -->  and  <!-- end of NAME.java -->
# (NAME.java being the file name of EXAMPLE) is exactly the file EXAMPLE,
# which the JVM suite compiles and runs. When they differ, the block shown is
# written to SHOWN (if given), to diff.
file(READ "${DOC}" doc)
file(READ "${EXAMPLE}" example)
get_filename_component(name "${EXAMPLE}" NAME)
set(begin "<!-- ${name} -->\n```java\n")
set(end "```\n<!-- end of ${name} -->")
string(FIND "${doc}" "${begin}" at)
string(FIND "${doc}" "${end}" stop)
if(at LESS 0 OR stop LESS 0)
  message(FATAL_ERROR "${DOC}: no block between the ${name} markers")
endif()
string(LENGTH "${begin}" begin_length)
math(EXPR from "${at} + ${begin_length}")
math(EXPR length "${stop} - ${from}")
string(SUBSTRING "${doc}" ${from} ${length} shown)
if(NOT shown STREQUAL example)
  if(SHOWN)
    file(WRITE "${SHOWN}" "${shown}")
    message(FATAL_ERROR "the example in ${DOC} differs from ${EXAMPLE}; the page shows ${SHOWN} (diff the two)")
  endif()
  message(FATAL_ERROR "the example in ${DOC} differs from ${EXAMPLE}")
endif()
message(STATUS "the example of ${DOC} is ${EXAMPLE}, byte for byte")
