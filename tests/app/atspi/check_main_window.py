"""The main window as a screen reader meets it: every drive selector named by its drive's
title (the titles of the status report), and Press running a selector's action."""

import re
import subprocess

from harness import check, is_enabled, wait_for

DRIVE_NAME = re.compile(r"^(Disk\d+|[A-Z]) - ")
ESCAPE = 0xFF1B


def report_titles(session):
    """The title of every present drive, as --report prints them (the line after "-----")."""
    program, arguments = session.command[0], session.command[1:]
    lines = subprocess.run([program, "--report", *arguments], capture_output=True, text=True,
                           check=True).stdout.split("\n")
    return [lines[i + 1].rstrip("\r") for i, line in enumerate(lines[:-1]) if line.startswith("-----")]


@check
def drive_selectors_are_named_by_their_drives_titles(session):
    titles = report_titles(session)
    assert titles, "the report names no drive"
    for title in titles:
        session.selector(title)

    def named_drives():
        return [b for b in session.buttons() if DRIVE_NAME.match(b.name) and is_enabled(b)]
    wait_for("every present drive to be enabled", lambda: len(named_drives()) >= len(titles))
    names = [b.name for b in named_drives()]
    assert sorted(names) == sorted(titles), "enabled drive selectors %r, report titles %r" % (names, titles)


@check
def press_on_a_drive_selector_opens_its_sector_view(session):
    letters = [t for t in report_titles(session) if re.match(r"^[C-Z] - ", t)]
    assert letters, "no lettered drive to open"
    selector = session.selector(letters[0])
    wait_for("the drive to be enabled", lambda: is_enabled(selector))
    before = set(session.windows())
    session.press(selector)
    opened = wait_for("a sector view window", lambda: set(session.windows()) - before)
    assert len(opened) == 1, "windows opened: %r" % opened
    # Its selector stays disabled while the view is open.
    wait_for("the drive selector to be disabled", lambda: not is_enabled(selector))


@check
def press_on_the_about_selector_opens_the_about_box(session):
    about = session.selector("About this program")
    session.press(about)
    wait_for("the about box", lambda: session.window("About"))
    wait_for("the about selector to be disabled", lambda: not is_enabled(about))
    session.key(ESCAPE)
    wait_for("the about box to close", lambda: session.window("About") is None)
    wait_for("the about selector to be enabled again", lambda: is_enabled(about))
