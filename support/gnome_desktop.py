#!/usr/bin/python3
# A headless GNOME desktop for the tests: mutter with PipeWire and WirePlumber on the session bus
# this runs on (dbus-run-session starts it), a kept org.gnome.Mutter.RemoteDesktop session for
# input and kept org.gnome.Mutter.ScreenCast streams of the monitor for pictures. It serves one
# command a line on a Unix socket and answers each with a line ("ok", "error WHY", or for a
# picture "frame WIDTH HEIGHT" and that many RGB pixels after it):
#   keycode CODE 1|0    an evdev key pressed or released
#   button CODE 1|0     an evdev pointer button (272 left) pressed or released
#   move X Y            the pointer to that point of the monitor
#   frame 0|1           the newest frame of the monitor, without or with the pointer in it
# The pointer starts at the monitor's bottom right corner. It prints "ready BUS" (the session
# bus's address) once mutter answers on its Wayland socket, the services are on the bus and
# both sessions run; it ends mutter, WirePlumber and PipeWire when the socket's peer says "quit"
# or it is told to end.
# usage: gnome_desktop.py SOCKET WAYLAND_DISPLAY WIDTH HEIGHT
import os
import signal
import socket
import subprocess
import sys
import time

import dbus
import gi
from dbus.mainloop.glib import DBusGMainLoop

gi.require_version("Gst", "1.0")
from gi.repository import GLib, Gst  # noqa: E402

MUTTER = "org.gnome.Mutter"
RD_PATH = "/org/gnome/Mutter/RemoteDesktop"
SC_PATH = "/org/gnome/Mutter/ScreenCast"
MONITOR = "Meta-0"


def fail(why):
    """Says why the desktop cannot start and ends."""
    print("error " + why, flush=True)
    sys.exit(1)


def wait_for(condition, seconds, what, children):
    """Polls the condition until it holds; fails when the time is up or a child ended."""
    end = time.monotonic() + seconds
    while not condition():
        for name, child in children:
            if child.poll() is not None:
                fail(f"{name} exited with code {child.returncode} before {what}")
        if time.monotonic() > end:
            fail(f"{what} not within {seconds} s")
        time.sleep(0.02)


class Stream:
    """One kept stream of the monitor in a screencast session, pulled into a sink that keeps
    the newest frame as RGB."""

    def __init__(self, bus, cursor, remote=None):
        screencast = dbus.Interface(bus.get_object(MUTTER + ".ScreenCast", SC_PATH),
                                    MUTTER + ".ScreenCast")
        options = {"disable-animations": dbus.Boolean(True, variant_level=1)}
        if remote:
            options["remote-desktop-session-id"] = dbus.String(remote, variant_level=1)
        path = screencast.CreateSession(dbus.Dictionary(options, signature="sv"))
        self.session = dbus.Interface(bus.get_object(MUTTER + ".ScreenCast", path),
                                      MUTTER + ".ScreenCast.Session")
        self.path = self.session.RecordMonitor(
            MONITOR, dbus.Dictionary({"cursor-mode": dbus.UInt32(cursor)}, signature="sv"))
        self.node = None
        self.pipeline = None
        self.remote = remote
        self.signal = bus.add_signal_receiver(self.added, "PipeWireStreamAdded",
                                              MUTTER + ".ScreenCast.Stream", path=self.path)

    def added(self, node):
        """Notes the PipeWire node the stream's frames come from."""
        self.node = int(node)

    def start(self):
        """Starts the session unless the remote desktop session it is linked to does."""
        if not self.remote:
            self.session.Start()

    def pull(self):
        """Starts pulling frames from the node, once it is known."""
        self.pipeline = Gst.parse_launch(
            f"pipewiresrc path={self.node} always-copy=true ! videoconvert ! "
            "video/x-raw,format=RGB ! fakesink name=sink sync=false enable-last-sample=true")
        self.sink = self.pipeline.get_by_name("sink")
        self.pipeline.set_state(Gst.State.PLAYING)

    def frame(self):
        """The newest frame as (width, height, rows of RGB without padding), or None."""
        if self.pipeline is None:
            return None
        sample = self.sink.get_property("last-sample")
        if sample is None:
            return None
        structure = sample.get_caps().get_structure(0)
        width, height = structure.get_value("width"), structure.get_value("height")
        buffer = sample.get_buffer()
        ok, mapping = buffer.map(Gst.MapFlags.READ)
        if not ok:
            return None
        try:
            data = bytes(mapping.data)
        finally:
            buffer.unmap(mapping)
        stride = (width * 3 + 3) & ~3
        if stride != width * 3:
            data = b"".join(data[y * stride:y * stride + width * 3] for y in range(height))
        return width, height, data

    def stop(self):
        """Stops pulling and ends the session."""
        if self.pipeline:
            self.pipeline.set_state(Gst.State.NULL)
        try:
            self.session.Stop()
        except dbus.DBusException:
            pass


class Desktop:
    """The services and sessions, and the commands served on the socket."""

    def __init__(self, socket_path, wayland_display, width, height):
        self.children = []
        self.socket_path = socket_path
        self.wayland_display = wayland_display
        self.size = (width, height)
        self.streams = {}
        self.loop = GLib.MainLoop()

    def spawn(self, name, argv):
        """Starts a service of the session, its output kept apart from the answers."""
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=sys.stderr,
                                 stderr=sys.stderr)
        self.children.append((name, child))
        return child

    def start(self):
        """Starts PipeWire, WirePlumber and mutter, then the sessions, and says it is ready."""
        bus = dbus.SessionBus()
        self.bus = bus
        names = lambda: bus.list_names()  # noqa: E731
        self.spawn("pipewire", ["pipewire"])
        runtime = os.environ["XDG_RUNTIME_DIR"]
        wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")), 10,
                 "PipeWire's socket", self.children)
        self.spawn("wireplumber", ["wireplumber"])
        # mutter's settings from a file of this home's (GSETTINGS_BACKEND=keyfile): no dconf,
        # and windows shown at once, with no animation to catch half way.
        settings = os.path.join(os.environ["HOME"], ".config", "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "keyfile"), "w") as keyfile:
            keyfile.write("[org/gnome/desktop/interface]\nenable-animations=false\n")
        width, height = self.size
        self.spawn("mutter", ["mutter", "--headless", "--wayland", "--no-x11",
                              "--virtual-monitor", f"{width}x{height}",
                              "--wayland-display=" + self.wayland_display])
        wait_for(lambda: all(MUTTER + "." + service in names()
                             for service in ("RemoteDesktop", "ScreenCast", "DisplayConfig")),
                 20, "mutter's services on the bus", self.children)
        wait_for(lambda: os.path.exists(os.path.join(runtime, self.wayland_display)), 10,
                 "mutter's Wayland socket", self.children)

        remote = dbus.Interface(bus.get_object(MUTTER + ".RemoteDesktop", RD_PATH),
                                MUTTER + ".RemoteDesktop")
        path = remote.CreateSession()
        rd_object = bus.get_object(MUTTER + ".RemoteDesktop", path)
        self.remote = dbus.Interface(rd_object, MUTTER + ".RemoteDesktop.Session")
        session_id = rd_object.Get(MUTTER + ".RemoteDesktop.Session", "SessionId",
                                   dbus_interface="org.freedesktop.DBus.Properties")
        self.streams[0] = Stream(bus, 0, session_id)
        self.remote.Start()
        self.await_stream(self.streams[0])
        # The virtual keyboard comes with its first key, which a focused window would lose, and
        # the pointer with its first motion: a harmless Shift, and the pointer to the far corner.
        self.remote.NotifyKeyboardKeycode(dbus.UInt32(42), True)
        self.remote.NotifyKeyboardKeycode(dbus.UInt32(42), False)
        self.remote.NotifyPointerMotionAbsolute(self.streams[0].path, dbus.Double(width - 1),
                                                dbus.Double(height - 1))

        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(self.socket_path)
        server.listen(4)
        self.server = server
        GLib.io_add_watch(server.fileno(), GLib.IO_IN, self.accept)
        for name, child in self.children:
            GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, self.ended, name)
        GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, self.loop.quit)
        print("ready " + os.environ["DBUS_SESSION_BUS_ADDRESS"], flush=True)
        self.loop.run()

    def await_stream(self, stream):
        """Runs the loop until the stream's node is known and its first frame is in."""
        end = time.monotonic() + 10
        context = self.loop.get_context()
        while stream.node is None or stream.frame() is None:
            if stream.node is not None and stream.pipeline is None:
                stream.pull()
            if time.monotonic() > end:
                fail("no frame of the monitor within 10 s")
            context.iteration(False)
            time.sleep(0.005)

    def ended(self, pid, status, name):
        """A service ended on its own: the desktop is gone."""
        print(f"gnome_desktop: {name} ended (status {status})", file=sys.stderr, flush=True)
        self.loop.quit()

    def accept(self, fd, condition):
        """Takes a connection and serves its commands."""
        connection, _ = self.server.accept()
        reader = connection.makefile("rb")
        GLib.io_add_watch(connection.fileno(), GLib.IO_IN | GLib.IO_HUP, self.serve, connection,
                          reader)
        return True

    def serve(self, fd, condition, connection, reader):
        """Answers one command of the connection."""
        line = reader.readline()
        if not line:
            connection.close()
            return False
        words = line.decode().split()
        try:
            answer = self.command(words)
        except (dbus.DBusException, ValueError, IndexError) as error:
            answer = ("error " + str(error).replace("\n", " ") + "\n").encode()
        connection.sendall(answer)
        return True

    def command(self, words):
        """Does what a command says and gives the answer's bytes."""
        if not words:
            raise ValueError("an empty command")
        what = words[0]
        if what == "keycode":
            self.remote.NotifyKeyboardKeycode(dbus.UInt32(int(words[1])), words[2] == "1")
        elif what == "button":
            self.remote.NotifyPointerButton(dbus.Int32(int(words[1])), words[2] == "1")
        elif what == "move":
            self.remote.NotifyPointerMotionAbsolute(self.streams[0].path,
                                                    dbus.Double(float(words[1])),
                                                    dbus.Double(float(words[2])))
        elif what == "frame":
            cursor = int(words[1])
            if cursor not in self.streams:
                stream = Stream(self.bus, cursor)
                stream.start()
                self.streams[cursor] = stream
                self.await_stream(stream)
            frame = self.streams[cursor].frame()
            if frame is None:
                raise ValueError("no frame")
            width, height, data = frame
            return f"frame {width} {height}\n".encode() + data
        elif what == "quit":
            self.loop.quit()
        else:
            raise ValueError("no command " + what)
        return b"ok\n"

    def stop(self):
        """Ends the sessions, then mutter, WirePlumber and PipeWire. mutter 43 takes seconds to
        end on SIGTERM with its sessions gone: what still runs after a moment is killed."""
        for stream in self.streams.values():
            stream.stop()
        for name, child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
        end = time.monotonic() + 0.5
        for name, child in reversed(self.children):
            try:
                child.wait(max(end - time.monotonic(), 0.01))
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()


def main():
    if len(sys.argv) != 5:
        fail("usage: gnome_desktop.py SOCKET WAYLAND_DISPLAY WIDTH HEIGHT")
    DBusGMainLoop(set_as_default=True)
    Gst.init(None)
    desktop = Desktop(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        desktop.start()
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
