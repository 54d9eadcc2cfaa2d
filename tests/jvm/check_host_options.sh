#!/usr/bin/env bash
# The host's answer to bad options: exit status 2, the usage on stderr and
# nothing on stdout, before it loads anything. And --help: the usage on
# stdout, exit status 0.
#   check_host_options.sh JAVA [ARG]...   (the host's command line)
set -uo pipefail
failed=0
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT

for bad in "--fps 0" "--fps 1001" "--fps sixty" "--fps" "--scenario nope" "--store-dir" "--bogus" "extra"; do
    # shellcheck disable=SC2086 # each case is split into its words on purpose
    "$@" $bad >"$out" 2>"$err"
    rc=$?
    if ((rc != 2)) || [[ -s "$out" ]] || ! grep -q '^usage: quorvel-host' "$err"; then
        echo "FAIL: '$bad' gave status $rc; stdout: $(cat "$out"); stderr: $(cat "$err")"
        failed=1
    fi
done

"$@" --help >"$out" 2>"$err"
rc=$?
if ((rc != 0)) || ! grep -q '^usage: quorvel-host' "$out" || [[ -s "$err" ]]; then
    echo "FAIL: --help gave status $rc; stdout: $(cat "$out"); stderr: $(cat "$err")"
    failed=1
fi
((failed == 0)) && echo "host options: bad ones give status 2 and the usage on stderr; --help the usage on stdout"
exit "$failed"
