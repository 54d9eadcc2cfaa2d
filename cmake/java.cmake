# What every Java part of the build shares: the JDK (17 or later), UseJava,
# and the compile flags. --release pins the class-file version and the API to
# Java 17 whichever JDK builds, so a game's Java 17 runtime loads every jar.
# Include it from each directory that builds jars (the flags are a directory
# variable of UseJava).
find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
include(UseJava)

set(QUORVEL_JAVAC_FLAGS --release 17 -encoding UTF-8 -Xlint:all -Werror)
set(CMAKE_JAVA_COMPILE_FLAGS ${QUORVEL_JAVAC_FLAGS})
# What the shipped jars' classes add (java/ and standin/ use it, and so does
# scripts/dist.sh): string concatenation as StringBuilder chains, not
# invokedynamic. A VM's first indy concatenation bootstraps
# StringConcatFactory and spins method-handle classes, milliseconds that
# would fall on a game's first use of Discord (its loader and facade
# concatenate on that path); none of these classes concatenates in a loop
# where the indy form's speed would tell. docs/benchmarks.md, "Start-up".
set(QUORVEL_JAVAC_SHIPPED_FLAGS -XDstringConcat=inline)

# quorvel_jar_manifest(<out file> <title> [<extra line>...]): a manifest
# naming the jar and the project version, for add_jar's MANIFEST.
function(quorvel_jar_manifest out title)
  set(_text "Implementation-Title: ${title}\nImplementation-Version: ${PROJECT_VERSION}\n")
  foreach(_line IN LISTS ARGN)
    string(APPEND _text "${_line}\n")
  endforeach()
  file(CONFIGURE OUTPUT "${out}" CONTENT "${_text}" @ONLY)
endfunction()
