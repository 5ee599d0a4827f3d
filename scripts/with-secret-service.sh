#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has an unlocked keyring of its own, so tests reach
# a real Secret Service without touching the user's keys. Bus and keyring end with the command. Where
# dbus-run-session or gnome-keyring-daemon is missing, the command runs as it is.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  if command -v dbus-run-session >/dev/null 2>&1 && command -v gnome-keyring-daemon >/dev/null 2>&1; then
    exec dbus-run-session -- bash "$0" --inside "$@"
  fi
  echo "with-secret-service: dbus-run-session or gnome-keyring-daemon missing; running without a Secret Service" >&2
  exec "$@"
fi
shift

keyring_home=$(mktemp -d)
keyring_runtime=$(mktemp -d)
chmod 700 "$keyring_runtime"
printf 'quillmere-test' | XDG_DATA_HOME="$keyring_home" XDG_RUNTIME_DIR="$keyring_runtime" \
  gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring_pid=$!
cleanup() {
  kill "$keyring_pid" 2>/dev/null || true
  wait "$keyring_pid" 2>/dev/null || true
  rm -rf "$keyring_home" "$keyring_runtime"
}
trap cleanup EXIT

# Wait (at most 5 s) until the keyring owns the Secret Service name.
ready=0
for _ in $(seq 50); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
    ready=1
    break
  fi
  sleep 0.1
done
[ "$ready" = 1 ] || echo "with-secret-service: the keyring did not answer on the session bus" >&2

status=0
"$@" || status=$?
exit "$status"
