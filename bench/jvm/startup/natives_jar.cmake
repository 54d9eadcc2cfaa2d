# cmake -DJAR=<quorvel_discord.jar> -DOUT=<jar> -DVERSION=<v> -DPLATFORM=<dir name>
#       -DNATIVES=<lib1;lib2> [-DOBJCOPY=<objcopy>] -DJAR_TOOL=<jar> -DWORK=<dir> -P natives_jar.cmake
#
# quorvel-discord's jar as scripts/dist.sh ships it, for this build's
# platform only: the classes, natives/<platform>/<file> (stripped as the
# distribution strips them) and META-INF/natives/quorvel-discord.sha256
# ("version V", then "SHA256  platform/file" lines), so that the loader
# extracts and checks the natives exactly as in a game.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/natives/${PLATFORM}" "${WORK}/META-INF/natives")
set(_list "version ${VERSION}\n")
foreach(_lib IN LISTS NATIVES)
  cmake_path(GET _lib FILENAME _name)
  set(_dest "${WORK}/natives/${PLATFORM}/${_name}")
  if(OBJCOPY)
    execute_process(COMMAND "${OBJCOPY}" --strip-unneeded "${_lib}" "${_dest}" COMMAND_ERROR_IS_FATAL ANY)
  else()
    file(COPY_FILE "${_lib}" "${_dest}")
  endif()
  file(SHA256 "${_dest}" _sum)
  string(APPEND _list "${_sum}  ${PLATFORM}/${_name}\n")
endforeach()
file(WRITE "${WORK}/META-INF/natives/quorvel-discord.sha256" "${_list}")
file(COPY_FILE "${JAR}" "${OUT}")
execute_process(COMMAND "${JAR_TOOL}" --update --file "${OUT}" -C "${WORK}" natives -C "${WORK}" META-INF/natives
                COMMAND_ERROR_IS_FATAL ANY)
