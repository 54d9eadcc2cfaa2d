# Checks that the module's include graph says what its calls do:
#   cmake -DSOURCE_DIR=<repo>/src -P check_includes.cmake
#
# The layers, lowest first (see "How the code is layered" in README.md); a
# file includes only its own directory and lower layers:
#   platform/                 the SDK binding and the per-OS pieces
#   bridge/                   state, locks, texts, diagnostics
#   auth/ presence/ social/   the features, one layer: no feature includes another
#   app/                      the composition root: wires the features into a client
# Every quoted include must name a file of the module, and the headers must
# include one another without a cycle.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<src> -P check_includes.cmake")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
# Rank of each directory: an include may not go to a higher one, nor to
# another directory of the same rank.
set(rank_platform 0)
set(rank_bridge 1)
set(rank_auth 2)
set(rank_presence 2)
set(rank_social 2)
set(rank_app 3)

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
    if(to STREQUAL layer)
      continue()
    endif()
    if(NOT DEFINED rank_${layer})
      list(APPEND failures "${file}: in ${layer}/, which is no layer of src/")
    elseif(NOT DEFINED rank_${to})
      list(APPEND failures "${file}: includes ${target} from ${to}/, which is no layer of src/")
    elseif(rank_${to} EQUAL rank_${layer})
      list(APPEND failures "${file}: one feature includes another's header, ${target}")
    elseif(rank_${to} GREATER rank_${layer})
      list(APPEND failures "${file}: ${layer}/ includes ${target} of the higher layer ${to}/")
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
