#!/usr/bin/env bash
# Self-test of run_jvm.sh with a fake VM (fake_vm.sh): its verdict on each
# kind of VM output and exit status, and the pass-through of extra options and
# preloads. A wrapper that stopped judging would let every JNI warning by.
#   check_wrapper.sh RUN_JVM_SH
set -euo pipefail

wrapper="${1:?usage: check_wrapper.sh RUN_JVM_SH}"
vm="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/fake_vm.sh"
failures=0

# expect NAME WANT_STATUS(0|nonzero) REGEX -- WRAPPER_ARGS...   (env set by the caller)
expect() {
    local name="$1" want="$2" regex="$3"
    shift 4
    local out rc=0
    out="$(bash "$wrapper" "$@" 2>&1)" || rc=$?
    local ok=1
    if [[ "$want" == 0 && $rc -ne 0 ]] || [[ "$want" != 0 && $rc -eq 0 ]]; then ok=0; fi
    if ! grep -Ezq -- "$regex" <<<"$out"; then ok=0; fi
    if ((ok)); then
        echo "ok   $name"
    else
        echo "FAIL $name: status $rc, wanted $want, output must match: $regex"
        sed 's/^/    | /' <<<"$out"
        failures=$((failures + 1))
    fi
}

# name | fake VM's stderr line | fake VM's exit status | wrapper status | regex over the wrapper's output
cases=(
    "clean||0|0|no JNI or VM warning"
    "jni_warning|WARNING in native method: JNI call made with exception pending|0|1|exception pending.*holds \"WARNING in native method:\""
    "local_refs|WARNING: JNI local refs: 40, exceeds capacity: 32|0|1|holds \"WARNING: JNI local refs:\""
    "fatal|FATAL ERROR in native method: Bad global or local ref passed to JNI|134|1|holds \"FATAL ERROR in native method:\".*exited with status 134"
    "exit_status|tests failed|1|1|tests failed.*the VM exited with status 1"
    "warning_mid_line|[main] WARNING in native method: x|0|1|holds \"WARNING in native method:\""
    "restricted_method|WARNING: A restricted method in java.lang.System has been called|0|1|holds a VM warning line.*restricted method"
    "vm_warning|OpenJDK 64-Bit Server VM warning: Sharing is only supported for boot loader classes|0|1|holds a VM warning line.*Sharing"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name say code want regex <<<"$c"
    FAKE_VM_SAY="$say" FAKE_VM_EXIT="$code" expect "$name" "$want" "$regex" -- -- "$vm" -Xcheck:jni Main
done

# Options from arguments, then from the environment, after the VM command and
# before its own arguments; preloads reach the VM joined by colons.
QUORVEL_JVM_OPTS="-Da=1  -Db=2" QUORVEL_JVM_PRELOAD="libsecond.so" \
    expect "passes_options" 0 \
    $'arg:-Dfile.encoding=ISO-8859-1\narg:-Da=1\narg:-Db=2\narg:-Xcheck:jni\narg:Main\npreload:libfirst.so:libsecond.so\n' \
    -- --jvm-opt -Dfile.encoding=ISO-8859-1 --preload libfirst.so -- "$vm" -Xcheck:jni Main

# The preload is for the VM only: the wrapper's own tools run without it.
QUORVEL_JVM_PRELOAD="libdoes-not-exist.so" expect "preload_not_on_wrapper" 0 "preload:libdoes-not-exist.so" \
    -- -- "$vm" Main

if ((failures)); then
    echo "$failures case(s) failed"
    exit 1
fi
echo "all cases passed"
