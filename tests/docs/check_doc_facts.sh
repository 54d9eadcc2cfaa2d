#!/usr/bin/env bash
# The facts README.md, docs/ and the example games' POMs repeat are the
# build's: each place a doc states one is compared with where it lives.
#  1. facts: each row of the table below reads every statement of one fact
#     in its files and compares it with the build's value:
#       version       the project's version (CMakeLists.txt, passed by CMake)
#       glibc         the baseline tests/check_linux_baseline.sh enforces
#       java_release  the --release of cmake/java.cmake (the oldest Java)
#       jmh           the JMH the benchmarks' POM resolves (bench/jvm/jmh/pom.xml)
#       the module's, the store's and the offline Discord's C++ numbers
#                     (token lengths, friends, the store's file size and
#                     ages, the stand-in's bounds): a printer built from
#                     their own headers (tests/docs/module_facts.cpp)
#       the others    the built jars' own numbers (support/DocFacts.java:
#                     native methods, status lines, limits, constants)
#     A row that finds no statement fails too: the doc was reworded and the
#     row must follow it, or it would check nothing.
#  2. properties: every -Dquorvel.* a doc names is read by code (a string
#     literal of a .java file under java, standin, host, bench, examples or
#     tests), and every quorvel.* property the shipped jars read (java/src,
#     standin/java/src) is named by a doc as -D<name>.
#  3. build variables: every QUORVEL_* a doc names is an option, cache or
#     environment variable of the build, its scripts or tests.
#   check_doc_facts.sh --java JAVA --class-path CP --module-facts PRINTER --version V [--root DIR] [--fact NAME=VALUE]...
#   check_doc_facts.sh --self-test (same options)   the check on planted drifts, each to be refused
# --fact overrides a value the check would find (the self-test's planted build).
set -euo pipefail

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
java="" class_path="" module_facts="" version="" self_test=0
declare -A override=()
args=("$@")
while (($#)); do
    case "$1" in
        --java) java="$2"; shift 2 ;;
        --class-path) class_path="$2"; shift 2 ;;
        --module-facts) module_facts="$2"; shift 2 ;;
        --version) version="$2"; shift 2 ;;
        --root) root="$2"; shift 2 ;;
        --fact) override["${2%%=*}"]="${2#*=}"; shift 2 ;;
        --self-test) self_test=1; shift ;;
        *) echo "check_doc_facts.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[[ -n "$java" && -n "$class_path" && -n "$module_facts" && -n "$version" ]] || {
    echo "usage: check_doc_facts.sh [--self-test] --java JAVA --class-path CP --module-facts PRINTER --version V [--root DIR] [--fact NAME=VALUE]..." >&2
    exit 2
}

if ((self_test)); then
    tmp="$(mktemp -d)"
    trap 'rm -rf "$tmp"' EXIT
    plain=()
    for a in "${args[@]}"; do [[ "$a" == --self-test ]] || plain+=("$a"); done
    bash "$self" "${plain[@]}" >"$tmp/real.log" 2>&1 || {
        echo "self-test: the tree itself does not pass"; cat "$tmp/real.log"; exit 1
    }
    bad=0 planted=0
    # plant NAME WANTED FILE SED-SCRIPT [--fact NAME=VALUE]...: a copy of the
    # tree (links to its files) whose FILE is the real one edited by the sed
    # script (FILE "-": none; a FILE the tree lacks: a new one holding the
    # script's text), checked with the extra options; it must fail with a
    # message that matches WANTED.
    plant() {
        local name="$1" wanted="$2" file="$3" script="$4"
        shift 4
        local tree="$tmp/$name"
        mkdir -p "$tree"
        for d in README.md docs examples java standin host bench tests cmake CMakeLists.txt CMakePresets.json scripts src .ci; do
            [[ -e "$root/$d" ]] && cp -rs "$root/$d" "$tree/"
        done
        if [[ "$file" != - && ! -e "$root/$file" ]]; then
            printf '%s\n' "$script" >"$tree/$file"
        elif [[ "$file" != - ]]; then
            rm "$tree/$file"
            sed "$script" "$root/$file" >"$tree/$file"
            if cmp -s "$root/$file" "$tree/$file"; then
                echo "self-test: $name: the plant changed nothing"; bad=1; return
            fi
        fi
        planted=$((planted + 1))
        if bash "$self" "${plain[@]}" --root "$tree" "$@" >"$tmp/$name.log" 2>&1 || ! grep -q -- "$wanted" "$tmp/$name.log"; then
            echo "self-test: $name: NOT REFUSED (wanted: $wanted)"; cat "$tmp/$name.log"; bad=1
        else
            echo "self-test: $name: refused"
        fi
    }
    plant readme-gradle-version "README.md says 0.9.1 for the project's version" README.md \
        's/quorvel-offline-discord:[0-9.]*"/quorvel-offline-discord:0.9.1"/'
    plant version-bumped "README.md says $version for the project's version; the build has 7.7.7 (CMakeLists.txt's project(VERSION))" - '' \
        --fact version=7.7.7
    plant example-pom-version "examples/game-modular/pom.xml says 0.8.0 for the project's version" \
        examples/game-modular/pom.xml 's:<quorvel.version>.*</quorvel.version>:<quorvel.version>0.8.0</quorvel.version>:'
    plant jmh-bumped "docs/benchmarks.md says 1.37 for the JMH version; the build has 1.38" bench/jvm/jmh/pom.xml \
        's:<jmh.version>.*</jmh.version>:<jmh.version>1.38</jmh.version>:'
    plant glibc-in-doc "docs/platforms.md says 2.12 for the glibc baseline" docs/platforms.md \
        '0,/glibc 2\.17 and later/s//glibc 2.12 and later/'
    plant glibc-in-check "docs/shipping.md says 2.17 for the glibc baseline; the build has 2.28 (tests/check_linux_baseline.sh)" \
        tests/check_linux_baseline.sh 's/^baseline_minor=.*/baseline_minor=28/'
    plant java-in-doc "README.md says 11 for the oldest Java" README.md 's/JDK of version 17 or later/JDK of version 11 or later/'
    plant java-in-build "docs/shipping.md says 17 for the oldest Java; the build has 21 (cmake/java.cmake's --release)" \
        cmake/java.cmake 's/--release 17/--release 21/'
    plant natives-in-doc "docs/platforms.md says eleven for the module's native methods" docs/platforms.md \
        's/only its twelve natives)/only its eleven natives)/'
    plant natives-in-build "README.md says twelve for the module's native methods; the build has 13 (SocialSdkBackend's natives)" - '' \
        --fact natives=13
    plant store-natives "docs/platforms.md says six for StoreNatives' native methods" docs/platforms.md \
        's/only the seven natives/only the six natives/'
    plant status-lines "docs/integration.md says fifteen for the status lines" docs/integration.md \
        's/the fourteen status lines/the fifteen status lines/'
    plant restore-grace "docs/integration.md says two for the restore grace" docs/integration.md \
        's/`DiscordSession.RESTORE_GRACE` (one second)/`DiscordSession.RESTORE_GRACE` (two seconds)/'
    plant presence-rate "docs/integration.md says six for the presence updates Discord takes in its window" docs/integration.md \
        's/at most five in any twenty seconds/at most six in any twenty seconds/'
    plant presence-window "docs/integration.md says twenty for the window of Discord's presence rate; the build has 30" - '' \
        --fact presence_rate_seconds=30
    plant save-retry "docs/integration.md says 0.1 for the first pause before a refused save is tried again; the build has 0.25" - '' \
        --fact save_retry_first_seconds=0.25
    plant save-retry-doc "docs/integration.md says 10 for the longest pause before a refused save is tried again" docs/integration.md \
        's/doubles from 0.1 s to 5 s/doubles from 0.1 s to 10 s/'
    plant presence-limit "docs/integration.md says 100 for a presence display text's most chars" docs/integration.md \
        's/^  texts to 128 chars/  texts to 100 chars/'
    plant call-limit "docs/offline-discord.md says 32768 for the call record's default bound" docs/offline-discord.md \
        's/the newest 65536, see/the newest 32768, see/'
    plant call-limit-in-standin "docs/offline-discord.md says 65536 for the call record's default bound; the build has 32768 (standin_control.h's STANDIN_DEFAULT_CALL_LIMIT)" - '' \
        --fact standin_call_limit=32768
    plant rate-limited-in-doc "docs/offline-discord.md says 503 for the offline Discord's rate-limited result" docs/offline-discord.md \
        's/UpdateRichPresence failed (status=429)/UpdateRichPresence failed (status=503)/'
    plant rate-limited-in-jar "docs/offline-discord.md says 429 for the offline Discord's rate-limited result; the build has 430 (OfflineDiscordScript.RATE_LIMITED)" - '' \
        --fact rate_limited=430
    plant history-limit "docs/offline-discord.md says 1024 for the tokens the offline Discord remembers" docs/offline-discord.md \
        's/remembers the newest 4096 (/remembers the newest 1024 (/'
    plant history-limit-in-standin "docs/offline-discord.md says 4096 for the tokens the offline Discord remembers; the build has 8192 (standin_control.h's STANDIN_HISTORY_LIMIT)" - '' \
        --fact standin_history_limit=8192
    plant dead-clients "docs/offline-discord.md says 32 for the dropped clients the offline Discord remembers" docs/offline-discord.md \
        's/^  dropped the newest 64\./  dropped the newest 32./'
    plant saved-token-min "docs/integration.md says 8 for a saved token's fewest bytes" docs/integration.md \
        's/A saved refresh token of 16 to 4096 bytes/A saved refresh token of 8 to 4096 bytes/'
    plant saved-token-max "docs/integration.md says 2048 for a saved token's most bytes" docs/integration.md \
        's/^conversion, number 16 to 4096\./conversion, number 16 to 2048./'
    plant saved-token-in-module "docs/integration.md says 4096 for a saved token's most bytes; the build has 8192 (src/auth/auth.h's kMaxSavedToken)" - '' \
        --fact saved_token_max=8192
    plant friends-max "docs/integration.md says 200 for the most friend entries" docs/integration.md \
        's/returns at most 2000 entries/returns at most 200 entries/'
    plant friends-in-module "docs/integration.md says 2000 for the most friend entries; the build has 5000 (src/social/social.h's kMaxFriends)" - '' \
        --fact friends_max=5000
    plant user-id-digits "docs/integration.md says 19 for a user id's most digits" docs/integration.md \
        's/the id as 1 to 20 ASCII digits/the id as 1 to 19 ASCII digits/'
    plant presence-min-text "docs/integration.md says 3 for the fewest bytes of a presence text that is sent" docs/integration.md \
        's/the join secret shorter than 2$/the join secret shorter than 3/'
    plant presence-min-party-id "docs/integration.md says 1 for the fewest bytes of a presence text that is sent" docs/integration.md \
        's/^2 bytes, `partySize >= 1`/1 bytes, `partySize >= 1`/'
    plant presence-min-in-module "docs/integration.md says 2 for the fewest bytes of a presence text that is sent; the build has 1 (src/presence/presence.h's kMinPresenceText)" - '' \
        --fact presence_min_text=1
    plant store-file-size "docs/platforms.md says 32 for the largest file the token store reads" docs/platforms.md \
        's/file over 64 KiB/file over 32 KiB/'
    plant store-file-not-whole "docs/platforms.md says 64 for the largest file the token store reads; the build has 65537 bytes (src/platform/store/file_store.h's max_file_bytes, in KiB)" - '' \
        --fact 'store_file_kib=65537 bytes'
    plant store-stale-age "docs/platforms.md says 5 for the age at which a temporary of the store is stale" docs/platforms.md \
        's/or older than 10 minutes/or older than 5 minutes/'
    plant store-share-retry "docs/platforms.md says 2 for how long a move over a file being read is retried; the build has 5 (src/platform/store/file_store.h's share_retry_ms, in seconds)" - '' \
        --fact store_share_retry_seconds=5
    plant store-retry-reworded "no statement of how long a move over a file being read is retried in docs/platforms.md" docs/platforms.md \
        's/is retried for up to 2 s\./is retried for a while./'
    plant reworded "no statement of the restore grace in docs/integration.md" docs/integration.md \
        's/`DiscordSession.RESTORE_GRACE` (one second)/`DiscordSession.RESTORE_GRACE`/'
    plant property-typo "-Dquorvel.discord.sdkfile, named in docs/shipping.md, is read by no code" docs/shipping.md \
        '0,/-Dquorvel\.discord\.sdk=/s//-Dquorvel.discord.sdkfile=/'
    plant property-undocumented "quorvel.discord.pacing, read in java/src (Pacing.java), is named by no doc" \
        java/src/net/kelvardi/Quorvel/discord/Pacing.java \
        'final class Pacing { static final String PROPERTY = "quorvel.discord.pacing"; }'
    plant variable-renamed "QUORVEL_SOAK_ROUNDS, named in README.md, is no option or variable" README.md \
        's/QUORVEL_SOAK_CYCLES/QUORVEL_SOAK_ROUNDS/'
    ((bad)) && { echo "self-test: FAILED"; exit 1; }
    echo "doc facts: self-test passed ($planted planted drifts refused)"
    exit 0
fi

failed=0
fail() { echo "doc facts: $*"; failed=1; }

# ---- the build's values
declare -A fact=() source=()
fact[version]="$version"; source[version]="CMakeLists.txt's project(VERSION)"
minor="$(sed -n 's/^baseline_minor=\([0-9]*\)$/\1/p' "$root/tests/check_linux_baseline.sh")"
[[ -n "$minor" ]] || fail "tests/check_linux_baseline.sh has no baseline_minor=N line to read the glibc baseline from"
fact[glibc]="2.$minor"; source[glibc]="tests/check_linux_baseline.sh"
release="$(sed -n 's/^set(QUORVEL_JAVAC_FLAGS .*--release \([0-9]*\).*/\1/p' "$root/cmake/java.cmake")"
[[ -n "$release" ]] || fail "cmake/java.cmake's QUORVEL_JAVAC_FLAGS name no --release N"
fact[java_release]="$release"; source[java_release]="cmake/java.cmake's --release"
jmh="$(sed -n 's:^ *<jmh.version>\(.*\)</jmh.version>$:\1:p' "$root/bench/jvm/jmh/pom.xml")"
[[ -n "$jmh" ]] || fail "bench/jvm/jmh/pom.xml has no <jmh.version> to read the JMH version from"
fact[jmh]="$jmh"; source[jmh]="bench/jvm/jmh/pom.xml"
printed="$("$java" -cp "$class_path" net.kelvardi.quorvel.jvmtests.support.DocFacts)" || {
    echo "doc facts: the facts printer (support/DocFacts) failed"; exit 1
}
# NAME=VALUE lines into fact[], each one's source (when given) into source[].
read_facts() {
    local name value
    while IFS='=' read -r name value; do
        [[ -n "$name" ]] || continue
        fact[$name]="$value"
        [[ -z "${2:-}" ]] || source[$name]="$2"
    done <<<"$1"
}
read_facts "$printed" "the built jars (support/DocFacts)"
source[natives]="SocialSdkBackend's natives"
source[store_natives]="StoreNatives' natives"
source[status_lines]="DiscordStatus"
source[restore_grace_seconds]="DiscordSession.RESTORE_GRACE"
source[call_limit]="OfflineDiscordScript.DEFAULT_CALL_LIMIT"
source[rate_limited]="OfflineDiscordScript.RATE_LIMITED"
source[presence_rate_updates]="PresencePacing.Rate.DISCORD"
source[presence_rate_seconds]="PresencePacing.Rate.DISCORD"
source[save_retry_first_seconds]="TokenCustody.SAVE_RETRY_FIRST_NANOS"
source[save_retry_last_seconds]="TokenCustody.SAVE_RETRY_LAST_NANOS"
printed="$("$module_facts")" || { echo "doc facts: the C++ facts printer ($module_facts) failed"; exit 1; }
read_facts "$printed"
source[saved_token_min]="src/auth/auth.h's kMinSavedToken"
source[saved_token_max]="src/auth/auth.h's kMaxSavedToken"
source[friends_max]="src/social/social.h's kMaxFriends"
source[user_id_digits]="src/social/social.h's kMaxIdDigits"
source[presence_min_text]="src/presence/presence.h's kMinPresenceText"
source[store_file_kib]="src/platform/store/file_store.h's max_file_bytes, in KiB"
source[store_stale_minutes]="src/platform/store/file_store.h's stale_after_seconds, in minutes"
source[store_share_retry_seconds]="src/platform/store/file_store.h's share_retry_ms, in seconds"
source[standin_call_limit]="standin_control.h's STANDIN_DEFAULT_CALL_LIMIT"
source[standin_history_limit]="standin_control.h's STANDIN_HISTORY_LIMIT"
source[standin_dead_clients]="standin_control.h's STANDIN_DEAD_CLIENT_LIMIT"
source[standin_rate_limited]="standin_control.h's STANDIN_RESULT_RATE_LIMITED"
for name in "${!override[@]}"; do fact[$name]="${override[$name]}"; done

declare -A number=([one]=1 [two]=2 [three]=3 [four]=4 [five]=5 [six]=6 [seven]=7 [eight]=8 [nine]=9 [ten]=10
                   [eleven]=11 [twelve]=12 [thirteen]=13 [fourteen]=14 [fifteen]=15 [sixteen]=16
                   [seventeen]=17 [eighteen]=18 [nineteen]=19 [twenty]=20)
words='one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve|thirteen|fourteen|fifteen|sixteen|seventeen|eighteen|nineteen|twenty'
docs="README.md docs/integration.md docs/offline-discord.md docs/platforms.md docs/shipping.md"
poms="examples/game/pom.xml examples/game-modular/pom.xml"

# The table: FACT | WHAT (for the messages) | FILES | a Perl pattern whose
# first group is the stated value, matched in each file with its line breaks
# and indentation read as single spaces.
table=(
"version|the project's version|README.md|<artifactId>quorvel-(?:offline-)?discord</artifactId> <version>([^<]+)</version>"
"version|the project's version|README.md|quorvel-(?:offline-)?discord:([0-9][^\")]*)(?=\")"
"version|the project's version|$poms|<quorvel\.version>([^<]+)</quorvel\.version>"
"version|the project's version|docs/benchmarks.md|quorvel-discord/([0-9][^/ ]*)/quorvel-discord-"
"jmh|the JMH version|docs/benchmarks.md|JMH ([0-9][0-9.]*[0-9])(?: measures|\))"
"glibc|the glibc baseline|README.md docs/platforms.md docs/shipping.md|glibc (2\.[0-9]+) (?:or|and) later"
"glibc|the glibc baseline|docs/platforms.md docs/shipping.md|newer than \`?(?:GLIBC_)?(2\.[0-9]+)"
"glibc|the glibc baseline|README.md docs/platforms.md|glibc (2\.[0-9]+) (?:on Linux|baseline|symbols)"
"java_release|the oldest Java|README.md|JDK of version ([0-9]+) or later"
"java_release|the oldest Java|docs/integration.md docs/shipping.md|Java ([0-9]+) to [0-9]+ accept"
"java_release|the oldest Java|README.md docs/offline-discord.md|on JDK ([0-9]+) and [0-9]+"
"natives|the module's native methods|README.md docs/integration.md docs/platforms.md|\b($words) (?:JNI )?(?:entry points|natives|static native methods|exports|names)\b(?! of \`StoreNatives\`)"
"store_natives|StoreNatives' native methods|docs/platforms.md|\b($words) natives of \`StoreNatives\`"
"status_lines|the status lines|docs/integration.md|\b($words) status lines"
"restore_grace_seconds|the restore grace|docs/integration.md|RESTORE_GRACE\` \(($words) seconds?\)"
"presence_display_text|a presence display text's most chars|docs/integration.md|(?:the display texts|the two image texts) to ([0-9]+) chars"
"presence_party_id|a party id's most chars|docs/integration.md|party id or join secret above ([0-9]+) chars"
"presence_join_secret|a join secret's most chars|docs/integration.md|party id or join secret above ([0-9]+) chars"
"presence_image_key|an image key's most chars|docs/integration.md|an image key above ([0-9]+)"
"presence_rate_updates|the presence updates Discord takes in its window|docs/integration.md|at most ($words) in any [a-z]+ seconds"
"presence_rate_seconds|the window of Discord's presence rate|docs/integration.md|at most [a-z]+ in any ($words) seconds"
"save_retry_first_seconds|the first pause before a refused save is tried again|docs/integration.md|a pause that doubles from ([0-9.]*[0-9]) s to [0-9.]*[0-9] s"
"save_retry_last_seconds|the longest pause before a refused save is tried again|docs/integration.md|a pause that doubles from [0-9.]*[0-9] s to ([0-9.]*[0-9]) s"
"call_limit|the call record's default bound|docs/offline-discord.md|DEFAULT_CALL_LIMIT\` \(([0-9]+)\)"
"call_limit|the call record's default bound|docs/offline-discord.md|with their arguments: the newest ([0-9]+), see"
"standin_call_limit|the call record's default bound|docs/offline-discord.md|DEFAULT_CALL_LIMIT\` \(([0-9]+)\)"
"standin_call_limit|the call record's default bound|docs/offline-discord.md|with their arguments: the newest ([0-9]+), see"
"rate_limited|the offline Discord's rate-limited result|docs/offline-discord.md|RATE_LIMITED\` \(([0-9]+), the offline Discord's own number"
"standin_rate_limited|the offline Discord's rate-limited result|docs/offline-discord.md|RATE_LIMITED\` \(([0-9]+), the offline Discord's own number"
"standin_rate_limited|the offline Discord's rate-limited result|docs/offline-discord.md|UpdateRichPresence failed \(status=([0-9]+)\)"
"standin_history_limit|the tokens the offline Discord remembers|docs/offline-discord.md|the sign-in requests it remembers the newest ([0-9]+)\b"
"standin_dead_clients|the dropped clients the offline Discord remembers|docs/offline-discord.md|of the clients the game dropped the newest ([0-9]+)\b"
"saved_token_min|a saved token's fewest bytes|docs/integration.md|A saved refresh token of ([0-9]+) to [0-9]+ bytes"
"saved_token_max|a saved token's most bytes|docs/integration.md|A saved refresh token of [0-9]+ to ([0-9]+) bytes"
"saved_token_min|a saved token's fewest bytes|docs/integration.md|after the conversion, number ([0-9]+) to [0-9]+\b"
"saved_token_max|a saved token's most bytes|docs/integration.md|after the conversion, number [0-9]+ to ([0-9]+)\b"
"friends_max|the most friend entries|docs/integration.md|nativeGetFriends\(\)\` returns at most ([0-9]+) entries"
"user_id_digits|a user id's most digits|docs/integration.md|takes the id as 1 to ([0-9]+) ASCII digits"
"presence_min_text|the fewest bytes of a presence text that is sent|docs/integration.md|the join secret shorter than ([0-9]+) bytes are left out"
"presence_min_text|the fewest bytes of a presence text that is sent|docs/integration.md|the party only when the id has ([0-9]+) bytes"
"store_file_kib|the largest file the token store reads|docs/platforms.md|and a file over ([0-9]+) KiB"
"store_stale_minutes|the age at which a temporary of the store is stale|docs/platforms.md|or older than ([0-9]+) minutes"
"store_share_retry_seconds|how long a move over a file being read is retried|docs/platforms.md|is retried for up to ([0-9]+) s\b"
)

# Every match of PATTERN in FILE: "value<TAB>the matched text".
statements() {
    PATTERN="$2" perl -0777 -ne 's/\s+/ /g; while (/$ENV{PATTERN}/g) { print "$1\t$&\n" }' "$1"
}

# ---- 1. facts
for row in "${table[@]}"; do
    IFS='|' read -r name what files pattern <<<"$row"
    want="${fact[$name]:-}"
    [[ -n "$want" ]] || { fail "no value of $name from the build for $what"; continue; }
    found=0
    for file in $files; do
        [[ -f "$root/$file" ]] || { fail "$file, which states $what, is missing"; continue; }
        while IFS=$'\t' read -r said text; do
            [[ -n "$said" ]] || continue
            found=1
            value="${number[$said]:-$said}"
            [[ "$value" == "$want" ]] ||
                fail "$file says $said for $what; the build has $want (${source[$name]}): \"$text\""
        done < <(statements "$root/$file" "$pattern")
    done
    ((found)) || fail "no statement of $what in ${files// / or } in the form this check reads ($pattern): reword the table's row with the doc"
done

# ---- 2. properties
doc_files=("$root/README.md" "$root"/docs/*.md)
named="$({ grep -ohE -- '-Dquorvel\.[A-Za-z0-9_.]*[A-Za-z0-9]' "${doc_files[@]}" || true; } | sed 's/^-D//' | sort -u)"
code_dirs=()
for d in java standin host bench examples tests; do [[ -d "$root/$d" ]] && code_dirs+=("$root/$d"); done
literals="$({ grep -RhoE --include='*.java' '"quorvel\.[A-Za-z0-9_.]*[A-Za-z0-9]"' "${code_dirs[@]}" || true; } | tr -d '"' | sort -u)"
while read -r property; do
    [[ -n "$property" ]] || continue
    grep -qxF "$property" <<<"$literals" || {
        where="$(grep -lF -- "-D$property" "${doc_files[@]}" | sed "s:^$root/::" | xargs)"
        fail "-D$property, named in $where, is read by no code (no \"$property\" in a .java file)"
    }
done <<<"$named"
shipped="$({ grep -RhoE --include='*.java' '"quorvel\.[A-Za-z0-9_.]*[A-Za-z0-9]"' "$root/java/src" "$root/standin/java/src" || true; } |
           tr -d '"' | sort -u)"
while read -r property; do
    [[ -n "$property" ]] || continue
    grep -qxF "$property" <<<"$named" || {
        where="$(grep -RlF --include='*.java' "\"$property\"" "$root/java/src" "$root/standin/java/src" | sed "s:^$root/::" | head -1)"
        fail "$property, read in $(cut -d/ -f1,2 <<<"$where") ($(basename "$where")), is named by no doc (README.md, docs/*.md) as -D$property"
    }
done <<<"$shipped"

# ---- 3. build options and environment variables: every QUORVEL_* a doc
# names is one the build, a script or a test knows (a CMake option or cache
# variable, an environment variable read somewhere); a renamed one fails.
build_dirs=()
for d in CMakeLists.txt CMakePresets.json cmake scripts tests bench examples java standin host src .ci; do
    [[ -e "$root/$d" ]] && build_dirs+=("$root/$d")
done
variables="$({ grep -ohE 'QUORVEL_[A-Z0-9_]*[A-Z0-9]' "${doc_files[@]}" || true; } | sort -u)"
known="$({ grep -RhoE --exclude='*.md' --exclude=check_doc_facts.sh 'QUORVEL_[A-Z0-9_]*[A-Z0-9]' "${build_dirs[@]}" || true; } | sort -u)"
while read -r variable; do
    [[ -n "$variable" ]] || continue
    grep -qxF "$variable" <<<"$known" || {
        where="$(grep -lF -- "$variable" "${doc_files[@]}" | sed "s:^$root/::" | xargs)"
        fail "$variable, named in $where, is no option or variable of the build, its scripts or tests"
    }
done <<<"$variables"

if ((failed)); then
    echo "doc facts: FAILED"
    exit 1
fi
echo "doc facts: ${#table[@]} rows of statements, $(wc -w <<<"$named") properties and $(wc -w <<<"$variables") build variables agree with the build"
