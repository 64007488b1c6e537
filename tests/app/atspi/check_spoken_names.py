"""What a screen reader hears of the windows' controls: every control named by what it shows
or holds, the status report read as text whose caret follows the drive shown, and a drive's
information panel shown from the keyboard with each value labelled by its name."""

import re

import pyatspi

from harness import check, descendants, fresh, is_enabled, wait_for

DOWN = 0xFF54
ESCAPE = 0xFF1B
MENU = 0xFF67
DRIVE_NAME = re.compile(r"^(Disk\d+|[A-Z]) - ")

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TEXT,
    pyatspi.ROLE_ENTRY, pyatspi.ROLE_LABEL, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_LIST,
    pyatspi.ROLE_PROGRESS_BAR, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SPIN_BUTTON,
}
# Names that only repeat what the role already says.
ROLE_WORDS = {"label", "text", "frame", "scroll bar", "button", "status", "inline help", "record name",
              "dump frame", "progress", "offset", "names", "dump"}


def shows_nothing(node):
    """A label with no text at the moment (the record name of a sector that is no record):
    a label's name is its text, there is nothing to hear, and screen readers pass it by."""
    return node.getRole() == pyatspi.ROLE_LABEL and not node.name.strip()


def unnamed_controls(window):
    """The controls of `window` whose name is empty or only a role word."""
    found = []
    for node in descendants(window, lambda n: n.getRole() in CONTROL_ROLES):
        name = node.name.strip()
        if (not name or name.lower() in ROLE_WORDS) and node.getState().contains(pyatspi.STATE_SHOWING) \
                and not shows_nothing(node):
            found.append("%s %r" % (node.getRoleName(), node.name))
    return found


def report_window(session):
    session.press(session.selector("Print On Screen"))
    return wait_for("the report window", lambda: session.window("Print On Screen"))


@check
def main_and_report_windows_name_every_control(session):
    wait_for("a drive selector", lambda: [b for b in session.buttons() if DRIVE_NAME.match(b.name)])
    assert not unnamed_controls(session.main), unnamed_controls(session.main)
    window = report_window(session)
    assert not unnamed_controls(window), unnamed_controls(window)


@check
def report_window_is_text_whose_caret_line_is_the_drive_shown(session):
    window = report_window(session)
    assert window.getRole() == pyatspi.ROLE_TEXT, window.getRoleName()
    text = window.queryText()
    report = wait_for("the report text", lambda: fresh(window).queryText().getText(0, -1))
    titles = [line for line in report.split("\n") if DRIVE_NAME.match(line)]
    assert titles, report

    def caret_line():
        caret = fresh(window).queryText().caretOffset
        line, _, _ = text.getTextAtOffset(caret, pyatspi.TEXT_BOUNDARY_LINE_START)
        return line.rstrip("\n")
    assert caret_line() == titles[0], (caret_line(), titles)
    if len(titles) > 1:
        session.key(DOWN)
        wait_for("the caret on the second drive's title", lambda: caret_line() == titles[1])


@check
def menu_key_shows_a_drive_panel_with_labelled_values(session):
    drive = wait_for("an enabled drive selector",
                     lambda: next((b for b in session.buttons() if DRIVE_NAME.match(b.name) and is_enabled(b)),
                                  None))
    title = drive.name
    drive.queryComponent().grabFocus()
    wait_for("the selector to have the focus", lambda: fresh(drive).getState().contains(pyatspi.STATE_FOCUSED))
    session.key(MENU)
    panel = wait_for("the drive's panel", lambda: session.window(title))
    values = [label for label in descendants(panel, lambda n: n.getRole() == pyatspi.ROLE_LABEL)
              if any(r.getRelationType() == pyatspi.RELATION_LABELLED_BY for r in label.getRelationSet())]
    assert values, "no value labelled by its name in %r" % title
    for value in values:
        relation = next(r for r in value.getRelationSet() if r.getRelationType() == pyatspi.RELATION_LABELLED_BY)
        assert relation.getTarget(0).name.strip(), "a value labelled by an empty name"
    session.key(ESCAPE)
    wait_for("the panel to go", lambda: session.window(title) is None)


@check
def sector_view_names_every_control(session):
    drive = wait_for("an enabled drive selector",
                     lambda: next((b for b in session.buttons() if DRIVE_NAME.match(b.name) and is_enabled(b)),
                                  None))
    before = set(session.windows())
    session.press(drive)
    opened = wait_for("a sector view window", lambda: set(session.windows()) - before)
    view = session.windows()[opened.pop()]
    wait_for("the dump", lambda: descendants(view, lambda n: n.name == "Sector dump"))
    assert not unnamed_controls(view), unnamed_controls(view)
