#!/usr/bin/env bash
# A stand-in for the java command, for the self-test of run_jvm.sh: prints
# the arguments and LD_PRELOAD it was started with, then FAKE_VM_SAY on
# stderr, and exits with FAKE_VM_EXIT.
printf 'arg:%s\n' "$@"
printf 'preload:%s\n' "${LD_PRELOAD:-}"
if [[ -n "${FAKE_VM_SAY:-}" ]]; then printf '%s\n' "$FAKE_VM_SAY" >&2; fi
exit "${FAKE_VM_EXIT:-0}"
