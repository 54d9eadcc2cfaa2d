#!/usr/bin/env bash
# A key sealed with DPAPI in one Wine prefix, then opened in a second one:
#   other_prefix.sh WINE_RUN PREFIX OTHER_PREFIX STORE_TESTS.exe WORK_DIR
# On Windows a copied key opens for no other user and on no other computer.
# Wine's CryptProtectData (Wine 8) does not model that: it derives the key
# from a fixed text, the blob's salt and the entropy, with no user master
# key, and every prefix has the same user SID (S-1-5-21-0-0-0-1000), so the
# blob opens in any prefix. What it does model (a changed blob and other
# entropy are refused) is checked by StoreDpapi in store_files. This test
# states the cross-prefix behaviour of the Wine it runs on: it fails when
# that changes, so that docs/platforms.md and this test are revisited.
set -euo pipefail
wine_run="$1" prefix="$2" other="$3" exe="$4" work="$5"
mkdir -p "$work"
blob="$work/other_prefix.blob"
rm -f "$blob"
# Wine maps the Unix root to drive Z:.
win_blob="Z:${blob//\//\\}"
bash "$wine_run" "$prefix" "$exe" --seal "$win_blob"
[[ -s "$blob" ]] || { echo "FAIL: nothing sealed"; exit 1; }
if grep -q "a key sealed in one Wine prefix" "$blob"; then
    echo "FAIL: the sealed blob holds the key in the clear"
    exit 1
fi
set +e
opened="$(bash "$wine_run" "$other" "$exe" --unseal "$win_blob")"
rc=$?
set -e
echo "in the other prefix: $opened"
version="$(wine --version 2>/dev/null || echo unknown)"
if ((rc == 0)); then
    echo "OK: $version's DPAPI opens a key sealed in another prefix (it binds to no user or prefix; see docs/platforms.md)"
    exit 0
fi
echo "FAIL: $version refused a key sealed in another prefix (rc $rc): Wine now binds DPAPI to the prefix;"
echo "      make this test expect the refusal and update docs/platforms.md"
exit 1
