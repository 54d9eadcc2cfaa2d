# cmake -DBUILD_DIR=... -DPREFIX=... -DJAVA=... -DHOST_JAR=...
#       -DLICENSE=... [-DWINDOWS=ON] [-DRUN_HOST=OFF] -P check_install.cmake
#
# Installs each component into its own empty prefix and checks that exactly
# its files arrive; then installs both into one prefix and runs the host
# program against it with nothing from the build tree but the host's jar, so
# the installed libraries must find each other by themselves ($ORIGIN).
# WINDOWS: a Windows build's layout (DLLs in bin/). RUN_HOST=OFF: the layout
# only (a cross build, whose libraries this machine's VM cannot load).
if(WINDOWS)
  set(expected_runtime
    bin/quorvel_discord.dll
    bin/quorvel_store.dll
    share/java/quorvel_discord.jar)
  set(expected_offline-discord
    bin/discord_partner_sdk.dll
    bin/offlinediscord_jni.dll
    share/java/offlinediscord.jar)
else()
  set(expected_runtime
    lib/libquorvel_discord.so
    lib/libquorvel_store.so
    share/java/quorvel_discord.jar)
  set(expected_offline-discord
    lib/libdiscord_partner_sdk.so
    lib/libofflinediscord_jni.so
    share/java/offlinediscord.jar)
endif()

function(install_into prefix)
  file(REMOVE_RECURSE "${prefix}")
  foreach(component IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}" --component ${component}
                    RESULT_VARIABLE rc OUTPUT_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cmake --install --component ${component} failed: ${rc}")
    endif()
  endforeach()
endfunction()

foreach(component runtime offline-discord)
  install_into("${PREFIX}/${component}" ${component})
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${PREFIX}/${component}" "${PREFIX}/${component}/*")
  list(SORT found)
  set(wanted ${expected_${component}})
  list(SORT wanted)
  if(NOT found STREQUAL wanted)
    message(FATAL_ERROR "component ${component} installs\n  ${found}\nnot\n  ${wanted}")
  endif()
  message(STATUS "component ${component}: ${found}")
endforeach()

# Each installed jar carries the licence, byte for byte (META-INF/LICENSE).
foreach(jar runtime/share/java/quorvel_discord.jar offline-discord/share/java/offlinediscord.jar)
  set(unpacked "${PREFIX}/unpacked")
  file(REMOVE_RECURSE "${unpacked}")
  file(MAKE_DIRECTORY "${unpacked}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${PREFIX}/${jar}" META-INF/LICENSE
                  WORKING_DIRECTORY "${unpacked}" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${unpacked}/META-INF/LICENSE")
    message(FATAL_ERROR "${jar} has no META-INF/LICENSE")
  endif()
  file(SHA256 "${unpacked}/META-INF/LICENSE" got)
  file(SHA256 "${LICENSE}" want)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${jar}'s META-INF/LICENSE is not ${LICENSE}")
  endif()
endforeach()
message(STATUS "both jars carry META-INF/LICENSE")

set(both "${PREFIX}/both")
install_into("${both}" runtime offline-discord)
if(DEFINED RUN_HOST AND NOT RUN_HOST)
  return()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=
          "${JAVA}" -Xcheck:jni --enable-native-access=ALL-UNNAMED "-Djava.library.path=${both}/lib"
          -cp "${HOST_JAR}:${both}/share/java/quorvel_discord.jar:${both}/share/java/offlinediscord.jar"
          net.kelvardi.quorvelhost.Main --fps 240
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "WARNING in native method" OR out MATCHES "(^|\n)WARNING: ")
  message(FATAL_ERROR "the host against the installed prefix failed (${rc}):\n${out}")
endif()
message(STATUS "the host ran against the installed prefix ${both}")
