"""What the test peers on a private D-Bus bus share: the bus from "--address", the name owned
(without queueing), "ready" printed once it is, and the main loop until the bus goes away."""
import argparse

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def serve(bus_name, make_object):
    """Owns `bus_name` on the bus given with --address and serves `make_object(bus)`."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    name = dbus.service.BusName(bus_name, bus, do_not_queue=True)
    served = make_object(bus)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    bus.call_on_disconnection(lambda _c: loop.quit())
    try:
        loop.run()
    finally:
        del served, name
    return 0
