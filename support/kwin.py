#!/usr/bin/python3
# What the test support asks KWin over its session bus (DBUS_SESSION_BUS_ADDRESS): runs a
# script, tells windows' states, takes a picture.
#   kwin.py script FILE NAME        loads the script under the name, runs it and unloads it
#   kwin.py info UUID...            one line "UUID MAXIMISED" for each window (1 or 0)
#   kwin.py shot X Y W H CURSOR OUT.png
#                                   the area at the output's own resolution, with the pointer
#                                   drawn in it when CURSOR is 1, as an RGB PNG
import os
import sys

import dbus

SERVICE = 'org.kde.KWin'


def script(bus, path, name):
    # loadScript is overloaded, so its signature is given.
    number = bus.call_blocking(SERVICE, '/Scripting', 'org.kde.kwin.Scripting', 'loadScript',
                               'ss', (path, name))
    if number < 0:
        sys.exit('kwin.py: KWin did not load ' + path)
    bus.call_blocking(SERVICE, '/%d' % number, 'org.kde.kwin.Script', 'run', '', ())
    bus.call_blocking(SERVICE, '/Scripting', 'org.kde.kwin.Scripting', 'unloadScript', 's',
                      (name,))


def info(bus, uuids):
    for uuid in uuids:
        window = bus.call_blocking(SERVICE, '/KWin', 'org.kde.KWin', 'getWindowInfo', 's', (uuid,))
        maximised = bool(window.get('maximizeHorizontal', 0)) and bool(
            window.get('maximizeVertical', 0))
        print(uuid, 1 if maximised else 0)


def shot(bus, x, y, width, height, cursor, out):
    from PIL import Image
    options = dbus.Dictionary({'native-resolution': True, 'include-cursor': cursor}, signature='sv')
    reading, writing = os.pipe()
    answer = bus.call_blocking(SERVICE, '/org/kde/KWin/ScreenShot2', 'org.kde.KWin.ScreenShot2',
                               'CaptureArea', 'iiuua{sv}h',
                               (x, y, width, height, options, dbus.types.UnixFd(writing)))
    os.close(writing)
    chunks = []
    while True:
        chunk = os.read(reading, 1 << 20)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(reading)
    w, h, stride = int(answer['width']), int(answer['height']), int(answer['stride'])
    image = Image.frombuffer('RGBA', (w, h), b''.join(chunks), 'raw', 'BGRA', stride, 1)
    image.convert('RGB').save(out, compress_level=1)


def main():
    bus = dbus.SessionBus()
    command = sys.argv[1]
    if command == 'script':
        script(bus, sys.argv[2], sys.argv[3])
    elif command == 'info':
        info(bus, sys.argv[2:])
    elif command == 'shot':
        x, y, width, height, cursor = (int(value) for value in sys.argv[2:7])
        shot(bus, x, y, width, height, cursor == 1, sys.argv[7])
    else:
        sys.exit('kwin.py: no command ' + command)


main()
