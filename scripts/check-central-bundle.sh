#!/usr/bin/env bash
# Checks a release bundle (scripts/release-bundle.sh) against Maven Central's
# published rules: the repository layout, pom + jar + -sources + -javadoc for
# each artifact, a signature (.asc, verified by gpg) and checksums (verified)
# for every file, the POM's required elements, no SNAPSHOT, coordinates that
# match the path. The rules, one by one, are in scripts/dist/CentralBundleCheck.java.
#
#   scripts/check-central-bundle.sh [--key KEY] BUNDLE.zip
#       KEY: the signatures must be by this key (default: any key gpg trusts
#       to verify; GNUPGHOME selects the keyring)
#   scripts/check-central-bundle.sh --self-test --key KEY BUNDLE.zip
#       the check on planted faults (a missing .asc, a wrong checksum, a POM
#       without scm, a SNAPSHOT, ...), each made from a copy of a bundle that
#       passes, re-signed with KEY where needed
# Exit status 0 when it passes, 1 when refused, 2 on bad arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
java_home="${JAVA_HOME:-$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")}"
exec "$java_home/bin/java" "$root/scripts/dist/CentralBundleCheck.java" "$@"
