# Included right after project() (CMAKE_PROJECT_INCLUDE) by the asan preset in
# CMakePresets.json, which builds everything with clang's shared sanitizer
# runtime (-shared-libasan). (The tsan preset cannot: clang 14's shared TSan
# runtime crashes at start-up, so TSan links its static runtime into the
# executables and lets the shared libraries resolve it from there.)
#
# Why the shared runtime: the module and the stand-in are shared libraries
# linked with --no-undefined, which a static runtime (clang links it into
# executables only) cannot satisfy; and a JVM, which is not instrumented, can
# load an instrumented module only when the runtime is preloaded into it.
#
# What this adds: the runtime's directory to the build RPATH of every target,
# so that the test executables find the runtime with no LD_LIBRARY_PATH. (The
# JVM tests preload the same runtime into their VMs by themselves, see
# tests/jvm/CMakeLists.txt.)
include_guard(GLOBAL)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The sanitizer presets need clang (the shared sanitizer runtime is clang's)")
endif()

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                OUTPUT_VARIABLE QUORVEL_SANITIZER_RUNTIME_DIR
                OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _runtime_rc)
if(NOT _runtime_rc EQUAL 0 OR NOT IS_DIRECTORY "${QUORVEL_SANITIZER_RUNTIME_DIR}")
  message(FATAL_ERROR "clang reports no sanitizer runtime directory; install libclang-rt-14-dev")
endif()
list(APPEND CMAKE_BUILD_RPATH "${QUORVEL_SANITIZER_RUNTIME_DIR}")
