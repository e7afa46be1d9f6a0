# Sourced by the scripts that run programs in a D-Bus session of their own (in-test-session,
# run-demo, run-cast): start_keyring PASSWORD FOLDER starts the Secret Service's keyring for that
# session and sets KEYRING_PID and GNOME_KEYRING_CONTROL; stop_keyring ends it.
# The keyring runs in the foreground as a child of the calling script, so it is ended by its own
# id (the daemonising form gives no id and outlives a script that fails early). Its output goes
# to a file, which never fills up and stops it as an unread pipe would. The password must not be
# empty: with an empty one the daemon waits for a prompt.
start_keyring() {
  local password=$1 env_file=$2/.keyring-env line=
  gnome-keyring-daemon --foreground --unlock --components=secrets < <(printf '%s' "$password") \
    >"$env_file" 2>/dev/null &
  KEYRING_PID=$!
  # It prints its control folder once the keyring is unlocked and on the bus.
  for _ in $(seq 300); do
    line=$(grep -m1 '^GNOME_KEYRING_CONTROL=' "$env_file" || true)
    [[ -n $line ]] && break
    kill -0 "$KEYRING_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -n $line ]]; then
    export GNOME_KEYRING_CONTROL=${line#*=}
  fi
}

stop_keyring() {
  [[ -n "${KEYRING_PID:-}" ]] || return 0
  kill "$KEYRING_PID" 2>/dev/null || true
  wait "$KEYRING_PID" 2>/dev/null || true
  KEYRING_PID=
}
