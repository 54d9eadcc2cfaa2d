#!/usr/bin/env bash
# Prints which JDKs the JVM tests of the last ctest run in a build tree ran
# on (every checked VM run names its JDK in the test log); nothing when no
# JVM test ran.
#   scripts/jdks-ran.sh BUILD_DIR
set -euo pipefail
log="${1:?usage: jdks-ran.sh BUILD_DIR}/Testing/Temporary/LastTest.log"
if jdks="$(grep -h '^run_jvm.sh: JDK ' "$log" 2>/dev/null | sort -u)" && [[ -n "$jdks" ]]; then
    echo "JVM tests ran on:"
    sed 's/^run_jvm.sh: /  /' <<<"$jdks"
fi
