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
# so the test executables find it with no LD_LIBRARY_PATH; and, for ASan, the
# runtime as the default preload of the JVM suite's VMs (QUORVEL_JVM_PRELOAD,
# see tests/jvm/run_jvm.sh). The VMs also need ASAN_OPTIONS with
# handle_segv=0 (HotSpot uses SIGSEGV itself) and detect_leaks=0 (what a VM
# never frees is not the module's); the asan-jvm test preset sets them.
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

if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*address")
  set(_asan_runtime "${QUORVEL_SANITIZER_RUNTIME_DIR}/libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so")
  if(NOT EXISTS "${_asan_runtime}")
    message(FATAL_ERROR "No ASan runtime at ${_asan_runtime}; install libclang-rt-14-dev")
  endif()
  # Set before tests/jvm declares the cache entry, so this becomes its value.
  set(QUORVEL_JVM_PRELOAD "${_asan_runtime}" CACHE STRING
      "Libraries to LD_PRELOAD into the JVMs of the tests (a CMake list)")
  message(STATUS "ASan runtime preloaded into the test VMs: ${_asan_runtime}")
endif()
