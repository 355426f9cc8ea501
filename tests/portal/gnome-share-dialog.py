#!/usr/bin/python3
"""Answers xdg-desktop-portal-gnome's screen sharing dialog as a person with assistive
technology would, through AT-SPI: ticks the monitors asked for and presses "Share", or
presses "Cancel".

    gnome-share-dialog.py [--timeout S] [--watch] (--share INDEX[,INDEX...] | --cancel)

--watch answers every dialog that comes until the timeout (or until killed), telling each one
as "unasked dialog": a test runs it while the program has its permission, and fails on what
it tells; it exits 0 at the timeout.
INDEX counts the dialog's monitors from 0, in the order that it lists them. Prints what it
did; exit 0 once pressed, 1 when no dialog came or it was not as expected.
It knows the dialog of two versions of xdg-desktop-portal-gnome:
- 43 (GTK 3): a frame "Screen Share", a list with a "list item" per monitor (ticked ones are
  "selected", through the list's selection; the first is ticked at start), and the push
  buttons "_Cancel Cancel" and "_Share Share".
- 48 (GTK 4): a frame "Share Screen", a "toggle button" per monitor (ticked ones are
  "pressed", each turned by its "click" action; none is ticked at start), and the push
  buttons (role "button") "Cancel" and "Share", the latter insensitive while nothing is
  ticked.
Every push button is pressed through its "click" action.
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

TITLES = ("Screen Share", "Share Screen")


def walk(accessible, found, depth=0):
    if accessible is None or depth > 40:
        return
    found.append(accessible)
    for i in range(accessible.get_child_count()):
        walk(accessible.get_child_at_index(i), found, depth + 1)


def has(accessible, state):
    return accessible.get_state_set().contains(state)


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
                if window is None or window.get_name() not in TITLES:
                    continue
                if has(window, Atspi.StateType.SHOWING):
                    return window
        except GLib.Error:
            continue
    return None


def role(accessible):
    # By the role itself, not its name: GTK 3 names a push button "push button", GTK 4
    # "button".
    return accessible.get_role()


def act(accessible, name):
    action = accessible.get_action_iface()
    if action is None:
        return False
    for i in range(action.get_n_actions()):
        if action.get_action_name(i) == name:
            return action.do_action(i)
    return False


def label(button):
    """A button by the word that it shows: GTK 3 names it by its mnemonic and its label
    ("_Share Share"), GTK 4 by its label alone."""
    words = button.get_name().split()
    return words[-1] if words else ""


class ListedMonitors:
    """GTK 3's: the items of a list, ticked through the list's selection."""

    def __init__(self, listing):
        self.listing = listing
        self.items = [listing.get_child_at_index(i) for i in range(listing.get_child_count())]

    def ticked(self, index):
        return has(self.items[index], Atspi.StateType.SELECTED)

    def turn(self, index):
        selection = self.listing.get_selection_iface()
        if selection is None:
            return False
        if self.ticked(index):
            return selection.deselect_child(index)
        return selection.select_child(index)


class ToggledMonitors:
    """GTK 4's: a toggle button each."""

    def __init__(self, toggles):
        self.items = toggles

    def ticked(self, index):
        states = self.items[index].get_state_set()
        return (states.contains(Atspi.StateType.PRESSED)
                or states.contains(Atspi.StateType.CHECKED))

    def turn(self, index):
        return act(self.items[index], "click")


def contents(window):
    """The dialog's push buttons by their word, and its monitors, or None while it has
    none to show."""
    found = []
    walk(window, found)
    buttons = {label(a): a for a in found if role(a) == Atspi.Role.PUSH_BUTTON}
    lists = [a for a in found if role(a) == Atspi.Role.LIST]
    toggles = [a for a in found
               if role(a) == Atspi.Role.TOGGLE_BUTTON and has(a, Atspi.StateType.SHOWING)]
    if len(lists) == 1 and lists[0].get_child_count() > 0:
        return buttons, ListedMonitors(lists[0])
    if not lists and toggles:
        return buttons, ToggledMonitors(toggles)
    return buttons, None


def complete(buttons, monitors):
    return "Share" in buttons and "Cancel" in buttons and monitors is not None


def refuse(buttons):
    """A dialog that cannot be answered as asked is cancelled, so that the program that waits
    for it goes on (and the test fails at once, not at its time limit)."""
    if "Cancel" in buttons and act(buttons["Cancel"], "click"):
        print("gnome-share-dialog.py: pressed Cancel instead", file=sys.stderr)
    return 1


def settle(check, seconds=2):
    """The dialog shows a change in its accessible states a moment after the action."""
    deadline = time.monotonic() + seconds
    while not check() and time.monotonic() < deadline:
        time.sleep(0.05)
    return check()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--timeout", type=float, default=20)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--share")
    group.add_argument("--cancel", action="store_true")
    parser.add_argument("--watch", action="store_true")
    parser.add_argument("--since", type=float, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.watch:
        sys.stdout.reconfigure(line_buffering=True)  # read while it runs, and it may be killed

    # The window shows before its monitors are filled in: the dialog is taken once it holds
    # its buttons and its monitors.
    window = None
    buttons, monitors = {}, None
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
                buttons, monitors = contents(window)
                if complete(buttons, monitors):
                    break
        except GLib.Error:
            window = None
        time.sleep(0.1)
    if window is None:
        if options.watch:
            return 0
        print("gnome-share-dialog.py: no screen sharing dialog came in %g s" % options.timeout,
              file=sys.stderr)
        return 1
    if options.watch:
        print("gnome-share-dialog.py: unasked dialog \"%s\" after %.1f s of watching"
              % (window.get_name(), time.monotonic() - start))
        answered = answer(window, buttons, monitors, options)
        # Once it has gone, on to the next, as a new process (see above).
        def gone():
            try:
                return dialog() is None
            except GLib.Error:
                return False
        settle(gone, 10)
        again = sys.argv[1:] if options.since is not None else (
            ["--since", repr(start)] + sys.argv[1:])
        print("gnome-share-dialog.py: answered it (%d)" % answered)
        os.execv(sys.executable, [sys.executable, __file__] + again)
    print("gnome-share-dialog.py: the dialog \"%s\" after %.1f s"
          % (window.get_name(), time.monotonic() - start))
    return answer(window, buttons, monitors, options)


def answer(window, buttons, monitors, options):
    name = "Cancel" if options.cancel else "Share"
    if not complete(buttons, monitors):
        print("gnome-share-dialog.py: the dialog holds the buttons %r and no monitors"
              % sorted(buttons), file=sys.stderr)
        return refuse(buttons)
    if not options.cancel:
        wanted = {int(i) for i in options.share.split(",")}
        count = len(monitors.items)
        for index in range(count):
            if monitors.ticked(index) != (index in wanted) and not monitors.turn(index):
                print("gnome-share-dialog.py: monitor %d could not be turned" % index,
                      file=sys.stderr)
                return refuse(buttons)
        settled = settle(lambda: all(monitors.ticked(i) == (i in wanted) for i in range(count)))
        ticked = [i for i in range(count) if monitors.ticked(i)]
        print("gnome-share-dialog.py: %d monitors listed, %r ticked" % (count, ticked))
        if not settled:
            print("gnome-share-dialog.py: %r wanted" % sorted(wanted), file=sys.stderr)
            return refuse(buttons)
    button = buttons[name]
    if not settle(lambda: has(button, Atspi.StateType.SENSITIVE)):
        print("gnome-share-dialog.py: %s cannot be pressed" % name, file=sys.stderr)
        return refuse(buttons)
    if not act(button, "click"):
        print("gnome-share-dialog.py: %s did not press" % name, file=sys.stderr)
        return 1
    print("gnome-share-dialog.py: pressed %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
