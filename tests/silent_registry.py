#!/usr/bin/python3
# An accessibility registry that takes applications into its desktop and never answers for a
# key: on the bus given as argv[1], it owns org.a11y.atspi.Registry, answers Socket.Embed with
# its desktop's reference, and leaves every DeviceEventController.NotifyListenersSync without
# an answer. It prints "ready" once it owns the name, and each key it was asked about.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

DBusGMainLoop(set_as_default=True)
bus = dbus.bus.BusConnection(sys.argv[1])
name = dbus.service.BusName("org.a11y.atspi.Registry", bus)
held = []  # the answers it keeps back


class Desktop(dbus.service.Object):
    @dbus.service.method("org.a11y.atspi.Socket", in_signature="(so)", out_signature="(so)")
    def Embed(self, plug):
        return (bus.get_unique_name(), dbus.ObjectPath("/org/a11y/atspi/accessible/root"))


class Controller(dbus.service.Object):
    @dbus.service.method("org.a11y.atspi.DeviceEventController", in_signature="(uinnisb)",
                         out_signature="b", async_callbacks=("reply", "error"))
    def NotifyListenersSync(self, event, reply, error):
        held.append(reply)
        print("key", event[5], flush=True)


Desktop(bus, "/org/a11y/atspi/accessible/root")
Controller(bus, "/org/a11y/atspi/registry/deviceeventcontroller")
print("ready", flush=True)
GLib.MainLoop().run()
