#!/usr/bin/env bash
# Runs a command with a desktop keyring on its session bus, as on a Linux
# desktop: a private D-Bus session bus and a real gnome-keyring-daemon on it
# with an unlocked default keyring, under a temporary HOME and XDG
# directories of their own (so that neither the machine's keyring nor its
# session is touched), then stops both and removes the directory.
#
#   with_keyring.sh COMMAND [ARG]...
#
# The command runs with DBUS_SESSION_BUS_ADDRESS naming that bus. The bus
# activates nothing (no service directories): the keyring is the one daemon
# started here. Exits 77 (a skip for CTest) when the daemons are not installed.
set -euo pipefail

(($# >= 1)) || { echo "with_keyring.sh: no command" >&2; exit 2; }
for program in dbus-daemon gnome-keyring-daemon; do
    command -v "$program" >/dev/null || { echo "with_keyring.sh: $program is not installed" >&2; exit 77; }
done

dir="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-keyring.XXXXXX")"
bus_pid=""
keyring_pid=""
cleanup() {
    [[ -n "$keyring_pid" ]] && kill "$keyring_pid" 2>/dev/null || true
    [[ -n "$bus_pid" ]] && kill "$bus_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$dir"
}
trap cleanup EXIT
mkdir -m 700 "$dir/home" "$dir/run" "$dir/data" "$dir/config"
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config"
dbus-daemon --config-file="$dir/bus.conf" --nofork --print-address=3 3>"$dir/address" 2>"$dir/dbus.log" &
bus_pid=$!
for _ in $(seq 300); do
    [[ -s "$dir/address" ]] && break
    sleep 0.02
done
[[ -s "$dir/address" ]] || { echo "with_keyring.sh: dbus-daemon did not start: $(cat "$dir/dbus.log")" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$dir/address")"
export DBUS_SESSION_BUS_ADDRESS
printf 'test password' | gnome-keyring-daemon --unlock --foreground --components=secrets \
    >"$dir/keyring.out" 2>"$dir/keyring.log" &
keyring_pid=$!
# Ready once the service answers with a default collection (the login
# keyring that --unlock creates).
ready=""
for _ in $(seq 500); do
    if dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
        org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q 'object path "/org/'; then
        ready=1
        break
    fi
    kill -0 "$keyring_pid" 2>/dev/null || { echo "with_keyring.sh: gnome-keyring-daemon exited: $(cat "$dir/keyring.log")" >&2; exit 1; }
    sleep 0.02
done
[[ -n "$ready" ]] || { echo "with_keyring.sh: gnome-keyring-daemon did not answer: $(cat "$dir/keyring.log")" >&2; exit 1; }
"$@"
