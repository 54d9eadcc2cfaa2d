# The status and invite texts have two homes: the module's tables
# (src/bridge/status.h, src/social/social.h), which it writes, and the jar's
# enums (DiscordStatus, InviteOutcome), which a game matches them against.
# Runs MODULE_TEXTS (module_texts.cpp) and the Java class CLASS (JAVA -cp
# CLASS_PATH CLASS: the suite's support class Status) and fails unless both
# print the same lines, naming each line that only one side has.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${MODULE_TEXTS} OUTPUT_VARIABLE module RESULT_VARIABLE module_status)
execute_process(COMMAND ${JAVA} -cp ${CLASS_PATH} ${CLASS} OUTPUT_VARIABLE java RESULT_VARIABLE java_status)
if(NOT module_status EQUAL 0 OR NOT java_status EQUAL 0)
  message(FATAL_ERROR "a text printer failed: module ${module_status}, Java ${java_status}")
endif()
# Texts may hold ";", CMake's list separator: it stands aside as a control
# character while the lines are compared as lists.
string(ASCII 31 aside)
string(REPLACE ";" "${aside}" module "${module}")
string(REPLACE ";" "${aside}" java "${java}")
string(REPLACE "\n" ";" module_lines "${module}")
string(REPLACE "\n" ";" java_lines "${java}")
list(REMOVE_ITEM module_lines "")
list(REMOVE_ITEM java_lines "")
if(NOT module_lines OR NOT java_lines)
  message(FATAL_ERROR "a text printer printed nothing: module \"${module}\", Java \"${java}\"")
endif()
set(only_module ${module_lines})
set(only_java ${java_lines})
list(REMOVE_ITEM only_module ${java_lines})
list(REMOVE_ITEM only_java ${module_lines})
list(LENGTH module_lines module_count)
list(LENGTH java_lines java_count)
if(only_module OR only_java)
  list(JOIN only_module "\n  " only_module)
  list(JOIN only_java "\n  " only_java)
  string(REPLACE "${aside}" ";" only_module "${only_module}")
  string(REPLACE "${aside}" ";" only_java "${only_java}")
  message(FATAL_ERROR "the module's texts and the Java enums differ\n"
                      "only in the module:\n  ${only_module}\nonly in the Java enums:\n  ${only_java}")
endif()
if(NOT module_count EQUAL java_count)
  message(FATAL_ERROR "a text is written twice: ${module_count} in the module, ${java_count} in the Java enums")
endif()
message(STATUS "the module and the Java enums hold the same ${module_count} texts")
