# Writes OUT: one definition per JNI entry point declared in HEADER (javac's
# header of SocialSdkBackend), each throwing the loader's reason and returning
# the type's zero.
#   cmake -DHEADER=... -DOUT=... -P make_unavailable.cmake
file(READ "${HEADER}" _text)
string(REGEX MATCHALL "JNIEXPORT [a-zA-Z]+ JNICALL Java_[A-Za-z0-9_]+\n *\\([^)]*\\)" _decls "${_text}")
if(NOT _decls)
  message(FATAL_ERROR "no JNI entry points in ${HEADER}")
endif()
set(_out "// Generated from javac's header of SocialSdkBackend by make_unavailable.cmake.\n#include \"unavailable.h\"\n")
foreach(_decl IN LISTS _decls)
  string(REGEX REPLACE "JNIEXPORT ([a-zA-Z]+) JNICALL (Java_[A-Za-z0-9_]+)\n *\\(JNIEnv \\*, jclass([^)]*)\\)"
         "extern \"C\" JNIEXPORT \\1 JNICALL \\2(JNIEnv* env, jclass backend\\3) {\n    quorvelThrowUnavailable(env, backend);\n    return \\1{};\n}\n"
         _def "${_decl}")
  string(REPLACE "    return void{};\n" "" _def "${_def}")
  string(APPEND _out "\n${_def}")
endforeach()
file(WRITE "${OUT}.tmp" "${_out}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
