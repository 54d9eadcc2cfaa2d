#!/usr/bin/env bash
# Every program of the tree can be run as its usage line says
# (`scripts/make-debian11-root.sh DIR`, not only `bash scripts/...`): each
# file that begins with "#!" has the run bit, and as git records it (mode
# 100755 in the index, what a clone gets), not only in this checkout. A file
# without "#!" (tests/binary_tools.sh) is sourced, never run, and is left
# alone. Outside a git checkout (a source tarball) the file system's bit is
# what is checked.
#   check_script_modes.sh SOURCE_DIR
#   check_script_modes.sh --self-test    (the check on planted faults)
set -euo pipefail

starts_with_hashbang() { [[ "$(head -c2 "$1" | tr -d '\0')" == '#!' ]]; }

# Lists the files of the tree at $1 with "#!" and no run bit; status 1 if any.
check_tree() {
    local dir="$1" bad=0 mode file
    if git -C "$dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 &&
        [[ "$(git -C "$dir" rev-parse --show-toplevel)" == "$(cd "$dir" && pwd -P)" ]]; then
        while IFS=$'\t' read -r mode file; do
            mode="${mode%% *}"
            [[ "$mode" == 120000 || "$mode" == 160000 ]] && continue  # links, submodules
            [[ -f "$dir/$file" ]] || continue
            starts_with_hashbang "$dir/$file" || continue
            if [[ "$mode" != 100755 ]]; then
                echo "script_modes: $file starts with #! but git records mode $mode (git update-index --chmod=+x $file)"
                bad=1
            fi
        done < <(git -C "$dir" ls-files -s)
    else
        while IFS= read -r -d '' file; do
            starts_with_hashbang "$file" || continue
            [[ -x "$file" ]] || { echo "script_modes: ${file#"$dir"/} starts with #! but is not executable"; bad=1; }
        done < <(find "$dir" -path "$dir/build" -prune -o -path "$dir/.git" -prune -o -type f -print0)
    fi
    return "$bad"
}

self_test() {
    local tmp failed=0
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' RETURN
    make_repo() {  # DIR: a repository with one good script and one sourced file
        mkdir -p "$1/scripts"
        git -C "$1" init -q
        printf '#!/usr/bin/env bash\necho run\n' >"$1/scripts/run.sh"
        printf '# sourced\nx=1\n' >"$1/scripts/lib.sh"
        chmod 755 "$1/scripts/run.sh"
        git -C "$1" add -A
    }
    make_repo "$tmp/good"
    check_tree "$tmp/good" >/dev/null || { echo "self-test: a tree with its script executable was refused"; failed=1; }
    # The file system's bit set but not git's: what a clone would get wrong.
    make_repo "$tmp/index"
    git -C "$tmp/index" update-index --chmod=-x scripts/run.sh
    { check_tree "$tmp/index" || true; } | grep -q 'scripts/run.sh' || { echo "self-test: mode 644 in git was not reported"; failed=1; }
    # A new program added without the bit.
    make_repo "$tmp/new"
    printf '#!/usr/bin/env python3\n' >"$tmp/new/tool.py"
    git -C "$tmp/new" add tool.py
    { check_tree "$tmp/new" || true; } | grep -q 'tool.py' || { echo "self-test: a new program without the bit was not reported"; failed=1; }
    # No git: the file system's bit.
    mkdir -p "$tmp/plain"
    printf '#!/bin/sh\n' >"$tmp/plain/a.sh"
    chmod 644 "$tmp/plain/a.sh"
    { check_tree "$tmp/plain" || true; } | grep -q 'a.sh' || { echo "self-test: a tarball's file without the bit was not reported"; failed=1; }
    ((failed)) || echo "script_modes: self-test passed (4 trees)"
    return "$failed"
}

case "${1:-}" in
    --self-test) self_test ;;
    "") echo "usage: check_script_modes.sh SOURCE_DIR | --self-test" >&2; exit 2 ;;
    *) check_tree "$1" && echo "script_modes: every #! file is executable" ;;
esac
