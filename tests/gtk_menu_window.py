#!/usr/bin/python3
# A GTK 3 window with a menu bar (File: Exit; Edit: a check item) and a drawing area: a program
# whose toolkit is read by screen readers, for the tests of the accessibility support.
# usage: gtk_menu_window.py TITLE (its application's name is "SupportGtkWindow")
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

GLib.set_prgname("SupportGtkWindow")
window = Gtk.Window(title=sys.argv[1] if len(sys.argv) > 1 else "SupportGtkWindow")
window.set_default_size(400, 300)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
bar = Gtk.MenuBar()
file_title = Gtk.MenuItem(label="File")
file_menu = Gtk.Menu()
file_title.set_submenu(file_menu)
exit_item = Gtk.MenuItem(label="Exit")
exit_item.connect("activate", lambda *_: sys.exit(1))
file_menu.append(exit_item)
edit_title = Gtk.MenuItem(label="Edit")
edit_menu = Gtk.Menu()
edit_title.set_submenu(edit_menu)
check = Gtk.CheckMenuItem(label="Check")
check.connect("toggled", lambda item: print("checked" if item.get_active() else "unchecked",
                                            flush=True))
edit_menu.append(check)
bar.append(file_title)
bar.append(edit_title)
area = Gtk.DrawingArea()
area.set_size_request(400, 280)
box.pack_start(bar, False, False, 0)
box.pack_start(area, True, True, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
