#!/usr/bin/python3
"""A small file manager for tests, on the bus given with --address (a private dbus-daemon).

It owns org.freedesktop.FileManager1 and answers ShowFolders, ShowItems and ShowItemProperties
(uris, startup id) as a file manager does, printing "SHOW <method> <uri>" for every address
asked for (or "SHOW <method>" for an empty list). Addresses that are not "file:" ones are refused
with org.freedesktop.DBus.Error.InvalidArgs. Prints "ready" once the name is owned.
"""
import os
import sys

import dbus
import dbus.service

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import bus_peer  # noqa: E402

FILE_MANAGER = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/FileManager1")

    def _show(self, method, uris):
        for uri in uris:
            if not str(uri).startswith("file:"):
                raise dbus.exceptions.DBusException(
                    "not a file address", name="org.freedesktop.DBus.Error.InvalidArgs")
        if not uris:
            print("SHOW " + method, flush=True)
        for uri in uris:
            print("SHOW %s %s" % (method, uri), flush=True)

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, _startup_id):
        self._show("ShowFolders", uris)

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="")
    def ShowItems(self, uris, _startup_id):
        self._show("ShowItems", uris)

    @dbus.service.method(FILE_MANAGER, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, _startup_id):
        self._show("ShowItemProperties", uris)


def main():
    return bus_peer.serve(FILE_MANAGER, FileManager)


if __name__ == "__main__":
    sys.exit(main())
