# Checks that the module's include graph says what its calls do:
#   cmake -DSOURCE_DIR=<repo>/src -P check_includes.cmake
#
# The layers, lowest first (see "How the code is layered" in README.md):
#   platform/                 the SDK binding and the per-OS pieces: includes only platform/
#   bridge/                   state, locks, texts, diagnostics: bridge/ and platform/
#   auth/ presence/ social/   the features: their own directory, bridge/ and platform/
# with one exception: bridge/lifecycle.cpp, which registers every client's
# callbacks, also includes the features' headers. Every quoted include must
# name a file of the module, and the headers must include one another without
# a cycle.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src> -P check_includes.cmake")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
set(features auth presence social)
set(composition_root bridge/lifecycle.cpp)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
if(NOT files)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}")
endif()
set(failures "")
set(edges 0)
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" layer "${file}")
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(includes_${file} "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    math(EXPR edges "${edges} + 1")
    if(NOT EXISTS ${SOURCE_DIR}/${target})
      list(APPEND failures "${file}: includes \"${target}\", which is no file of src/")
      continue()
    endif()
    list(APPEND includes_${file} ${target})
    string(REGEX MATCH "^[^/]+" to "${target}")
    if(to STREQUAL layer OR to STREQUAL "platform")
      continue()
    endif()
    if(layer STREQUAL "platform")
      list(APPEND failures "${file}: the platform layer includes ${target}")
    elseif(layer STREQUAL "bridge")
      if(NOT file STREQUAL composition_root)
        list(APPEND failures "${file}: bridge includes the feature header ${target} (only ${composition_root} may)")
      endif()
    elseif(to IN_LIST features)
      list(APPEND failures "${file}: one feature includes another's header, ${target}")
    elseif(NOT to STREQUAL "bridge")
      list(APPEND failures "${file}: includes ${target} from an unknown layer")
    endif()
  endforeach()
endforeach()

# Depth-first search for a cycle; `path` is the chain of includes being
# walked. Files already searched and the cycles found are global properties,
# which every level of the recursion shares.
function(visit file path)
  get_property(done GLOBAL PROPERTY include_done_${file})
  if(done)
    return()
  endif()
  if(file IN_LIST path)
    list(JOIN path " -> " chain)
    set_property(GLOBAL APPEND PROPERTY include_cycles "include cycle: ${chain} -> ${file}")
    return()
  endif()
  list(APPEND path ${file})
  foreach(target IN LISTS includes_${file})
    visit(${target} "${path}")
  endforeach()
  set_property(GLOBAL PROPERTY include_done_${file} TRUE)
endfunction()
foreach(file IN LISTS files)
  visit(${file} "")
endforeach()
get_property(cycles GLOBAL PROPERTY include_cycles)
list(APPEND failures ${cycles})

list(FILTER failures EXCLUDE REGEX "^$")
if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "include graph of ${SOURCE_DIR}:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "ok: ${count} files, ${edges} quoted includes, layered and without a cycle")
