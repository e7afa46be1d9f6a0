#!/usr/bin/python3
"""A small logind for tests, on the bus given with --address (a private dbus-daemon).

It owns org.freedesktop.login1 and answers Manager.Inhibit(what, who, why, mode) with one end of
a pipe; the inhibitor lasts until the caller closes its end. Manager.ListInhibitors lists the held
ones as logind does (what, who, why, mode, uid, pid). The test interface
org.freedesktop.login1.Test has SendPrepareForSleep(b), which emits the Manager's PrepareForSleep
signal. Prints "ready" once the name is owned.
"""
import os
import sys

import dbus
import dbus.service
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import bus_peer  # noqa: E402

MANAGER = "org.freedesktop.login1.Manager"
TEST = "org.freedesktop.login1.Test"
WHATS = {"shutdown", "sleep", "idle", "handle-power-key", "handle-suspend-key",
         "handle-hibernate-key", "handle-lid-switch"}


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")
        self.inhibitors = {}  # read end of the pipe -> (what, who, why, mode)

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        kinds = str(what).split(":")
        if not kinds or any(k not in WHATS for k in kinds) or mode not in ("block", "delay"):
            raise dbus.exceptions.DBusException("invalid inhibitor",
                                                name="org.freedesktop.DBus.Error.InvalidArgs")
        r, w = os.pipe()
        self.inhibitors[r] = (str(what), str(who), str(why), str(mode))
        GLib.io_add_watch(r, GLib.IO_HUP | GLib.IO_ERR | GLib.IO_IN, self._released)
        fd = dbus.types.UnixFd(w)
        os.close(w)  # UnixFd holds its own duplicate
        return fd

    def _released(self, fd, _cond):
        self.inhibitors.pop(fd, None)
        os.close(fd)
        return False

    @dbus.service.method(MANAGER, in_signature="", out_signature="a(ssssuu)")
    def ListInhibitors(self):
        return [(w, who, why, m, dbus.UInt32(os.getuid()), dbus.UInt32(os.getpid()))
                for (w, who, why, m) in self.inhibitors.values()]

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass

    @dbus.service.method(TEST, in_signature="b", out_signature="")
    def SendPrepareForSleep(self, start):
        self.PrepareForSleep(bool(start))


def main():
    return bus_peer.serve("org.freedesktop.login1", Manager)


if __name__ == "__main__":
    sys.exit(main())
