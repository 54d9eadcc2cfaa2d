#!/usr/bin/env bash
# Runs a Java VM for a test and judges its output as well as its exit status.
#
# Under -Xcheck:jni HotSpot reports misuse of JNI by native code with
# "WARNING in native method:" lines (and local reference overflows with
# "WARNING: JNI local refs:") and then carries on, so a VM that exits 0 can
# still have caught the module doing something wrong. This wrapper fails the
# test on any such line, on a fatal JNI error, on any warning of the VM itself
# (a line starting "WARNING: ", such as JDK 22's four lines about a restricted
# method when native access is not enabled, or a "... VM warning: " line), and
# on a non-zero exit.
#
#   run_jvm.sh [OPTION]... -- JAVA [ARG]...
#
# Options (each may be repeated):
#   --jvm-opt OPT    a VM option, placed right after JAVA (before the baked-in ones)
#   --preload LIB    a library for LD_PRELOAD of the VM only (not of this script,
#                    its grep or cat), e.g. the ASan runtime
#   --forbid TEXT    one more text that fails the run when any output line holds it
#   --log FILE       where the VM's output is kept (default: a temporary file)
# Environment, for runs by hand or lanes that cannot change the test command:
#   QUORVEL_JVM_OPTS     more VM options, split at whitespace, after the --jvm-opt ones
#   QUORVEL_JVM_PRELOAD  more LD_PRELOAD libraries for the VM, colon- or space-separated
#
# The VM's stdout and stderr go together into one regular file, which is
# printed after the VM exits. A regular file on fd 2 is what lets the JVM tests
# read back the module's own diagnostics (see ChildVm in the test tree).
set -euo pipefail

jvm_opts=()
preload=()
forbid=("WARNING in native method:" "WARNING: JNI local refs:" "FATAL ERROR in native method:")
log=""
while (($#)); do
    case "$1" in
        --jvm-opt) jvm_opts+=("$2"); shift 2 ;;
        --preload) preload+=("$2"); shift 2 ;;
        --forbid) forbid+=("$2"); shift 2 ;;
        --log) log="$2"; shift 2 ;;
        --) shift; break ;;
        *) echo "run_jvm.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
(($# >= 1)) || { echo "run_jvm.sh: no java command after --" >&2; exit 2; }
java="$1"
shift

if [[ -n "${QUORVEL_JVM_OPTS:-}" ]]; then
    read -r -a env_opts <<<"$QUORVEL_JVM_OPTS"
    jvm_opts+=("${env_opts[@]}")
fi
if [[ -n "${QUORVEL_JVM_PRELOAD:-}" ]]; then
    preload+=("$QUORVEL_JVM_PRELOAD")
fi

if [[ -z "$log" ]]; then
    log="$(mktemp "${TMPDIR:-/tmp}/quorvel-jvm.XXXXXX")"
    trap 'rm -f "$log"' EXIT
fi
: >"$log"

vm_env=()
if ((${#preload[@]})); then
    vm_env=("LD_PRELOAD=$(IFS=:; echo "${preload[*]}")${LD_PRELOAD:+:$LD_PRELOAD}")
fi

echo "run_jvm.sh: ${vm_env[*]:+${vm_env[*]} }$java ${jvm_opts[*]:+${jvm_opts[*]} }$*"
# Which JDK this is, from its release file (when it has one).
jdk_home="$(cd "$(dirname "$java")/.." 2>/dev/null && pwd -P || true)"
if [[ -n "$jdk_home" && -f "$jdk_home/release" ]]; then
    echo "run_jvm.sh: JDK $(sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' "$jdk_home/release") in $jdk_home"
fi
set +e
env "${vm_env[@]}" "$java" "${jvm_opts[@]}" "$@" </dev/null >"$log" 2>&1
rc=$?
set -e

cat "$log"

failed=0
for text in "${forbid[@]}"; do
    if grep -qF -- "$text" "$log"; then
        echo "run_jvm.sh: FAIL: the VM output holds \"$text\":"
        grep -nF -- "$text" "$log" | head -n 20
        failed=1
    fi
done
vm_warning='^WARNING: |VM warning: '
if grep -qE -- "$vm_warning" "$log"; then
    echo "run_jvm.sh: FAIL: the VM output holds a VM warning line:"
    grep -nE -- "$vm_warning" "$log" | head -n 20
    failed=1
fi
if ((rc != 0)); then
    echo "run_jvm.sh: FAIL: the VM exited with status $rc"
    failed=1
fi
if ((failed)); then
    exit 1
fi
echo "run_jvm.sh: the VM exited with status 0 and no JNI or VM warning"
