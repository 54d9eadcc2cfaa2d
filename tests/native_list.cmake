# The module's JNI entry points as javac declares them for SocialSdkBackend,
# so that the checks of the built library need no list of their own:
#   cmake -DHEADER=<javac's JNI header> -DLIST=<out.txt> -DENTRIES=<out.h> -P native_list.cmake
# LIST gets one exported symbol a line (what tests/check_exports.sh expects);
# ENTRIES one ENTRY(symbol) a line for the fake modules of
# tests/export_check, the last one as LAST_ENTRY(symbol) so that a variant
# can leave it out. Each file is rewritten only when its content changes.
cmake_minimum_required(VERSION 3.25)
foreach(var HEADER LIST ENTRIES)
  if(NOT ${var})
    message(FATAL_ERROR "usage: cmake -DHEADER=<h> -DLIST=<txt> -DENTRIES=<h> -P native_list.cmake")
  endif()
endforeach()

# javac writes each declaration's first line as
#   JNIEXPORT <type> JNICALL Java_<class>_<method>
file(STRINGS "${HEADER}" lines REGEX "^JNIEXPORT [A-Za-z0-9_]+ JNICALL Java_[A-Za-z0-9_]+$")
set(symbols "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^JNIEXPORT [A-Za-z0-9_]+ JNICALL " "" symbol "${line}")
  list(APPEND symbols "${symbol}")
endforeach()
if(NOT symbols)
  message(FATAL_ERROR "${HEADER}: no JNI entry point declared")
endif()

list(POP_BACK symbols last)
set(list_text "")
get_filename_component(header_name "${HEADER}" NAME)
set(entries_text "/* Generated from javac's ${header_name} by tests/native_list.cmake. */\n")
foreach(symbol IN LISTS symbols)
  string(APPEND list_text "${symbol}\n")
  string(APPEND entries_text "ENTRY(${symbol})\n")
endforeach()
string(APPEND list_text "${last}\n")
string(APPEND entries_text "LAST_ENTRY(${last})\n")
file(CONFIGURE OUTPUT "${LIST}" CONTENT "${list_text}" @ONLY)
file(CONFIGURE OUTPUT "${ENTRIES}" CONTENT "${entries_text}" @ONLY)
