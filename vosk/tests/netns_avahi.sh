#!/bin/sh
# Runs a command inside a private network and mount namespace whose loopback has multicast on,
# with a private system bus and an Avahi daemon that serves only "lo".
#   netns_avahi.sh WORKDIR COMMAND [ARG...]
# Exit status 77: no namespace can be made here (not root, no namespaces, tools missing).
set -u
work=$1
shift

if [ "${VOSK_NETNS_STAGE:-}" != inner ]; then
  for tool in unshare ip dbus-daemon avahi-daemon avahi-browse dbus-send; do
    command -v "$tool" >/dev/null 2>&1 || { echo "netns: $tool is not installed"; exit 77; }
  done
  unshare -n -m true 2>/dev/null || { echo "netns: cannot make a network namespace"; exit 77; }
  VOSK_NETNS_STAGE=inner exec unshare -n -m --propagation private "$0" "$work" "$@"
fi

ip link set lo up && ip link set lo multicast on || { echo "netns: cannot set up lo"; exit 77; }
# The daemon keeps its pid file and socket here; a private mount keeps parallel runs apart.
mkdir -p /run/avahi-daemon && mount -t tmpfs tmpfs /run/avahi-daemon ||
  { echo "netns: cannot mount a private /run/avahi-daemon"; exit 77; }

cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$work/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
CONF
cat >"$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
enable-reflector=no
CONF

dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile &
bus_pid=$!
avahi_pid=
trap 'kill $avahi_pid $bus_pid 2>/dev/null; wait 2>/dev/null' EXIT
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system_bus_socket"

ready() {  # waits up to 10 s for a condition that a daemon makes true
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -gt 200 ] && return 1
    sleep 0.05
  done
}
ready test -S "$work/system_bus_socket" || { echo "netns: the private bus did not start"; exit 1; }
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
  >"$work/avahi.log" 2>&1 &
avahi_pid=$!
running() {
  dbus-send --system --print-reply --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetState | grep -q "int32 2"
}
ready running || { echo "netns: avahi-daemon did not start"; cat "$work/avahi.log"; exit 1; }

VOSK_IN_NETNS=1 "$@"
