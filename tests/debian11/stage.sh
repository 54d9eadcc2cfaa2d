#!/usr/bin/env bash
# Copies files of this machine into a root at their own absolute paths, so
# that the test commands of the build tree (class paths, library paths, the
# VM wrapper, the log files) mean the same inside the root:
#   stage.sh ROOT DIR... -- FILE...
# Each DIR is made (empty) in ROOT; each FILE is copied, links followed, and
# for a jar also every jar its manifest's Class-Path names, in turn (Debian's
# JUnit console jar names its engines that way). What an earlier run staged
# is removed first.
set -euo pipefail
root="$(realpath "${1:?usage: stage.sh ROOT DIR... -- FILE...}")"
shift
stage_list="$root/.staged"
if [[ -f "$stage_list" ]]; then
    while IFS= read -r old; do
        [[ "$old" == /?* ]] && rm -rf -- "${root:?}$old"
    done <"$stage_list"
fi
: >"$stage_list"
while (($#)) && [[ "$1" != -- ]]; do
    mkdir -p "$root$1"
    echo "$1" >>"$stage_list"
    shift
done
[[ "${1:-}" == -- ]] && shift

# The Class-Path entries of a jar's manifest (continuation lines joined).
class_path() {
    unzip -p "$1" META-INF/MANIFEST.MF 2>/dev/null | tr -d '\r' |
        awk '/^ / {line = line substr($0, 2); next} {if (line != "") print line; line = $0} END {print line}' |
        sed -n 's/^Class-Path: //p' | tr ' ' '\n' | sed '/^$/d'
}

declare -A done_files=()
queue=("$@")
while ((${#queue[@]})); do
    file="${queue[0]}"
    queue=("${queue[@]:1}")
    [[ -n "${done_files[$file]:-}" ]] && continue
    done_files["$file"]=1
    if [[ ! -f "$file" ]]; then
        echo "stage.sh: no file $file" >&2
        exit 1
    fi
    mkdir -p "$root$(dirname "$file")"
    cp -L "$file" "$root$file"
    echo "$file" >>"$stage_list"
    if [[ "$file" == *.jar ]]; then
        while IFS= read -r entry; do
            # Relative entries are relative to the jar's directory.
            [[ "$entry" == /* ]] || entry="$(dirname "$file")/$entry"
            queue+=("$entry")
        done < <(class_path "$file")
    fi
done
echo "stage.sh: ${#done_files[@]} files staged in $root"
