#!/usr/bin/python3
"""Answers xdg-desktop-portal-gnome's "Screen Share" dialog as a person with assistive
technology would, through AT-SPI: ticks the monitors asked for in its list and presses
"Share", or presses "Cancel".

    gnome-share-dialog.py [--timeout S] (--share INDEX[,INDEX...] | --cancel)

INDEX counts the dialog's monitors from 0, in the order that it lists them. Prints what it
did; exit 0 once pressed, 1 when no dialog came or it was not as expected.
The dialog of xdg-desktop-portal-gnome 43: a frame "Screen Share", a list with a "list
item" per monitor (ticked ones are "selected"; the first is at start), and the push
buttons "_Cancel Cancel" and "_Share Share", each with a "click" action.
"""
import argparse
import os
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# get_action_iface and the like are deprecated in favour of names that older
# libatspi lacks.
warnings.simplefilter("ignore", DeprecationWarning)


def walk(accessible, found, depth=0):
    if accessible is None or depth > 30:
        return
    found.append(accessible)
    for i in range(accessible.get_child_count()):
        walk(accessible.get_child_at_index(i), found, depth + 1)


def dialog():
    desktop = Atspi.get_desktop(0)
    # An application that has gone (an earlier helper, a window's process) stays listed for a
    # while and fails every question asked of it: it is passed over, not the end of the look.
    for i in range(desktop.get_child_count()):
        try:
            app = desktop.get_child_at_index(i)
            if app is None or app.get_name() != "xdg-desktop-portal-gnome":
                continue
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is None or window.get_name() != "Screen Share":
                    continue
                if window.get_state_set().contains(Atspi.StateType.SHOWING):
                    return window
        except GLib.Error:
            continue
    return None


def role(accessible):
    return accessible.get_role_name()


def press(button):
    action = button.get_action_iface()
    for i in range(action.get_n_actions()):
        if action.get_action_name(i) == "click":
            return action.do_action(i)
    return False


def contents(window):
    found = []
    walk(window, found)
    buttons = {a.get_name(): a for a in found if role(a) == "push button"}
    lists = [a for a in found if role(a) == "list"]
    return buttons, lists


def complete(buttons, lists):
    return ("_Share Share" in buttons and "_Cancel Cancel" in buttons and len(lists) == 1
            and lists[0].get_child_count() > 0)


def refuse(buttons):
    """A dialog that cannot be answered as asked is cancelled, so that the program that waits
    for it goes on (and the test fails at once, not at its time limit)."""
    if "_Cancel Cancel" in buttons and press(buttons["_Cancel Cancel"]):
        print("gnome-share-dialog.py: pressed Cancel instead", file=sys.stderr)
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=20)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--share")
    group.add_argument("--cancel", action="store_true")
    parser.add_argument("--since", type=float, help=argparse.SUPPRESS)
    options = parser.parse_args()

    # The window shows before its list of monitors is filled in: the dialog is taken once it
    # holds its buttons and a list with monitors in it.
    window = None
    buttons, lists = {}, []
    start = options.since if options.since is not None else time.monotonic()
    deadline = start + options.timeout
    # This process's view of which applications there are can stay as it was at its first
    # look (GNOME's backend registers anew once a dialog of an ended session has gone), so
    # that a dialog that comes later is never seen: a process that has seen none for a while
    # looks again as a new one.
    fresh_until = time.monotonic() + 1
    while time.monotonic() < deadline:
        if window is None and time.monotonic() > fresh_until:
            again = sys.argv[1:] if options.since is not None else (
                ["--since", repr(start)] + sys.argv[1:])
            sys.stdout.flush()
            os.execv(sys.executable, [sys.executable, __file__] + again)
        try:
            window = dialog()
            if window is not None:
                buttons, lists = contents(window)
                if complete(buttons, lists):
                    break
        except GLib.Error:
            window = None
        time.sleep(0.1)
    if window is None:
        print("gnome-share-dialog.py: no Screen Share dialog came in %g s" % options.timeout,
              file=sys.stderr)
        return 1
    print("gnome-share-dialog.py: the dialog after %.1f s" % (time.monotonic() - start))
    name = "_Cancel Cancel" if options.cancel else "_Share Share"
    if not complete(buttons, lists):
        print("gnome-share-dialog.py: the dialog holds the buttons %r and %d lists"
              % (sorted(buttons), len(lists)), file=sys.stderr)
        return refuse(buttons)
    if not options.cancel:
        wanted = {int(i) for i in options.share.split(",")}
        monitors = lists[0]
        items = [monitors.get_child_at_index(i) for i in range(monitors.get_child_count())]
        selection = monitors.get_selection_iface()
        if selection is None:
            print("gnome-share-dialog.py: the monitor list cannot be selected in", file=sys.stderr)
            return refuse(buttons)
        for index, item in enumerate(items):
            ticked = item.get_state_set().contains(Atspi.StateType.SELECTED)
            if ticked and index not in wanted:
                selection.deselect_child(index)
            elif not ticked and index in wanted:
                selection.select_child(index)
        time.sleep(0.2)
        ticked = [i for i, item in enumerate(items)
                  if item.get_state_set().contains(Atspi.StateType.SELECTED)]
        print("gnome-share-dialog.py: %d monitors listed, %r ticked" % (len(items), ticked))
        if set(ticked) != wanted:
            print("gnome-share-dialog.py: %r wanted" % sorted(wanted), file=sys.stderr)
            return refuse(buttons)
    if not press(buttons[name]):
        print("gnome-share-dialog.py: %s did not press" % name, file=sys.stderr)
        return 1
    print("gnome-share-dialog.py: pressed %s" % name.split()[-1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
