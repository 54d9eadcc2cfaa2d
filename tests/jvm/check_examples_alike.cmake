# Checks that examples/game-modular holds the same Discord code and tests as
# examples/game (ROOT: the repository), so that the two games stay one game
# in two layouts: only how a launch is started (Main, NextLaunch) and the
# module declaration differ.
foreach(file main/java/net/kelvardi/examplegame/DiscordFeatures.java
             test/java/net/kelvardi/examplegame/DiscordFeaturesTest.java
             test/java/net/kelvardi/examplegame/TwoLaunchTest.java)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${ROOT}/examples/game/src/${file}"
                          "${ROOT}/examples/game-modular/src/${file}" RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "examples/game-modular/src/${file} differs from examples/game's (diff the two)")
  endif()
endforeach()
message(STATUS "examples/game-modular has examples/game's Discord code and tests")
