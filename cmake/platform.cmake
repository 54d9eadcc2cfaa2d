# What the build does differently per target platform, in one place:
# - the JNI headers (a cross build takes jni.h from the build machine's JDK and
#   the target's jni_md.h);
# - file names and export control of the shared libraries
#   (quorvel_limit_exports);
# - GoogleTest built from source with the cross compiler;
# - how a cross build's test programs run on this machine (Wine, qemu-user).
# Included by the top-level CMakeLists.txt right after project().
include_guard(GLOBAL)

# --- JNI headers -------------------------------------------------------------
if(CMAKE_CROSSCOMPILING)
  # jni.h is the same on every platform; jni_md.h holds the integer types and
  # the export and calling-convention macros. The JDK here ships Linux's only,
  # which also fits Linux arm64; Windows gets the project's own.
  find_path(QUORVEL_JNI_H_DIR jni.h HINTS "$ENV{JAVA_HOME}/include" NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT QUORVEL_JNI_H_DIR)
    message(FATAL_ERROR "no jni.h under JAVA_HOME ($ENV{JAVA_HOME}); install a JDK (scripts/setup.sh does)")
  endif()
  if(WIN32)
    set(JNI_INCLUDE_DIRS ${QUORVEL_JNI_H_DIR} ${PROJECT_SOURCE_DIR}/src/platform/windows)
  elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(JNI_INCLUDE_DIRS ${QUORVEL_JNI_H_DIR} ${QUORVEL_JNI_H_DIR}/linux)
  else()
    message(FATAL_ERROR "no jni_md.h known for cross builds to ${CMAKE_SYSTEM_NAME} (see docs/platforms.md)")
  endif()
  set(JNI_FOUND TRUE)
else()
  # The headers and the VM library, not AWT: a headless JDK (Debian's
  # openjdk-17-jdk-headless) has no libjawt.so, and nothing here draws.
  find_package(JNI REQUIRED COMPONENTS JVM)
endif()

# --- shared libraries --------------------------------------------------------
if(WIN32)
  # The names that System.loadLibrary and the module's import table look for:
  # quorvel_discord.dll and discord_partner_sdk.dll, with no "lib" prefix.
  set(CMAKE_SHARED_LIBRARY_PREFIX "")
  set(CMAKE_SHARED_MODULE_PREFIX "")
  # Windows finds a program's DLLs beside it: every DLL and program of the
  # build goes into one directory, so the tests run with no PATH set up.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endif()

# Restricts what a shared library exports and makes undefined references a
# link error. ELF: the version script (a list of name patterns) decides, and
# -z nodelete keeps the library mapped once loaded, as the module's handlers
# and SDK callbacks may still be referenced after a System.loadLibrary'd
# library is unloaded. PE: exactly the functions declared __declspec(dllexport)
# (JNIEXPORT, DISCORD_API, STANDIN_API) are exported, nothing automatically;
# the module pins itself at run time instead (platform/module_pin.h).
# Mach-O would take an exported-symbols list (docs/platforms.md).
function(quorvel_limit_exports target version_script)
  if(WIN32)
    target_link_options(${target} PRIVATE "LINKER:--exclude-all-symbols" "LINKER:--no-undefined")
  else()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
    target_link_options(${target} PRIVATE "LINKER:--version-script=${version_script}" "LINKER:--no-undefined"
                                          "LINKER:-z,nodelete")
    quorvel_portable_runtime(${target})
  endif()
endfunction()

# --- cross builds: GoogleTest and the emulator -------------------------------
if(CMAKE_CROSSCOMPILING)
  if(QUORVEL_BUILD_TESTS AND NOT TARGET GTest::gtest)
    # Debian's googletest package ships the sources for exactly this.
    set(QUORVEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built with the cross compiler")
    if(NOT EXISTS ${QUORVEL_GTEST_SOURCE_DIR}/CMakeLists.txt)
      message(FATAL_ERROR "no GoogleTest sources in ${QUORVEL_GTEST_SOURCE_DIR}: install Debian's googletest")
    endif()
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    add_subdirectory(${QUORVEL_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    # find_package(GTest) in the test directories then finds these targets.
    list(PREPEND CMAKE_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/cross)
  endif()

  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    if(WIN32)
      # Wine, with its prefix in the build tree (created on first use).
      set(CMAKE_CROSSCOMPILING_EMULATOR bash ${PROJECT_SOURCE_DIR}/cmake/cross/wine-run.sh
                                        ${PROJECT_BINARY_DIR}/wineprefix)
      # Creating the prefix takes some ten seconds, more than a test
      # program's discovery at build time may take: done here, once.
      if(NOT EXISTS ${PROJECT_BINARY_DIR}/wineprefix/system.reg)
        message(STATUS "Creating the Wine prefix ${PROJECT_BINARY_DIR}/wineprefix")
        execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --prepare RESULT_VARIABLE _wine_rc)
        if(NOT _wine_rc EQUAL 0)
          message(WARNING "no Wine prefix: the Windows tests cannot run (install wine and wine64)")
        endif()
      endif()
    elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
      set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
    endif()
  endif()
endif()

# The target's binary tools for the checks that read the built libraries
# (tests/check_exports.sh, tests/unit/check_wipe.sh): in a cross build the
# cross binutils beside the cross compiler, otherwise the scripts' defaults,
# the machine's GNU nm, readelf and objdump.
set(QUORVEL_BINARY_TOOLS)
if(CMAKE_CROSSCOMPILING)
  foreach(_tool NM READELF OBJDUMP)
    string(TOLOWER ${_tool} _name)
    if(NOT CMAKE_${_tool})
      message(FATAL_ERROR "no ${_name} for ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR} (the cross binutils)")
    endif()
    list(APPEND QUORVEL_BINARY_TOOLS --${_name} ${CMAKE_${_tool}})
  endforeach()
endif()

# --- Linux: a library that loads on every glibc from 2.17 --------------------
# The games' bundled JDKs run on glibc 2.17 and later, and a library loaded
# into them may need nothing newer: libstdc++ and libgcc are linked in (their
# symbols local, by --exclude-libs and the version script), and every glibc
# function whose default version is newer than the baseline is reached
# through src/platform/glibc_baseline.c, which binds the old version (or
# gives a portable replacement). tests/check_glibc_baseline.sh checks the
# result. Off for the sanitizer builds, whose runtimes replace the C++
# allocation functions in the shared libstdc++.
option(QUORVEL_PORTABLE_RUNTIME "Linux: link libstdc++ and libgcc into the shared libraries, glibc 2.17 symbols only" ON)
function(quorvel_portable_runtime target)
  if(WIN32 OR APPLE OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT QUORVEL_PORTABLE_RUNTIME)
    return()
  endif()
  if(NOT TARGET quorvel_glibc_baseline)
    add_library(quorvel_glibc_baseline OBJECT ${PROJECT_SOURCE_DIR}/src/platform/glibc_baseline.c)
    set_target_properties(quorvel_glibc_baseline PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden)
    # The project's warnings that apply to C.
    set(_c_warnings ${QUORVEL_WARNINGS})
    list(REMOVE_ITEM _c_warnings -Wnon-virtual-dtor -Wold-style-cast -Wthread-safety)
    target_compile_options(quorvel_glibc_baseline PRIVATE ${_c_warnings})
  endif()
  # Linked as objects, not an archive: the references to the wrappers come
  # from libstdc++.a and libgcc_eh.a, which the driver puts last.
  target_link_libraries(${target} PRIVATE quorvel_glibc_baseline)
  set(_wrapped pthread_once __pthread_key_create __libc_single_threaded arc4random getentropy getrandom
               _dl_find_object stat lstat fstat fstatat)
  list(TRANSFORM _wrapped PREPEND "LINKER:--wrap=")
  # libpthread.so.0 named as a dependency: glibc before 2.34 has the old
  # pthread versions there, not in libc.so.6.
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc "LINKER:--exclude-libs,ALL" ${_wrapped}
                                        "LINKER:--push-state,--no-as-needed" "-l:libpthread.so.0" "LINKER:--pop-state")
endfunction()
