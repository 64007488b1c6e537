"""What a screen reader sees of Sectorix, through the accessibility bus (AT-SPI).

Usage (inside the session that run-session.sh makes): harness.py PROGRAM [ARGUMENT ...]

Runs every function marked @check in the check_*.py modules beside this file, each against
a fresh run of PROGRAM [ARGUMENT ...], in the order of the module names and then of the
functions (only the modules that SECTORIX_ATSPI_CHECKS matches, when it is set). A check receives a Session and fails by raising (assert). Prints one line per
check and exits 1 when one failed.

To add checks: write a check_<subject>.py beside this file:

    from harness import check

    @check
    def sector_view_names_its_dump(session):
        view = session.press(session.selector("C -   16Mo"))
        ...
"""

import glob
import importlib
import os
import subprocess
import sys
import time
import traceback

import pyatspi

CHECKS = []
TIMEOUT_S = 60.0


def check(function):
    """Marks a function of a check module as a check."""
    CHECKS.append(function)
    return function


def fresh(node):
    """`node` with the values it has now: the client library caches names and states."""
    try:
        node.clear_cache()
    except AttributeError:
        pass
    return node


def descendants(node, predicate):
    found = []
    stack = [node]
    while stack:
        current = stack.pop()
        for i in range(current.childCount - 1, -1, -1):
            child = current.getChildAtIndex(i)
            if child is None:
                continue
            fresh(child)
            if predicate(child):
                found.append(child)
            stack.append(child)
    return found


def wait_for(what, produce, timeout=TIMEOUT_S):
    """Calls produce() until it returns something true; fails naming `what` after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = produce()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def is_enabled(node):
    return fresh(node).getState().contains(pyatspi.STATE_ENABLED)


class Session:
    """One run of the program and its accessible tree."""

    def __init__(self, command):
        self.command = command
        self.process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.app = wait_for("the program on the accessibility bus", self._find_app)
        self.main = wait_for("the main window", lambda: self.window("Sectorix Tool"))

    def _find_app(self):
        if self.process.poll() is not None:
            raise AssertionError("the program ended with %d: %s"
                                 % (self.process.returncode, self.process.stderr.read().decode()))
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == self.process.pid:
                    return app
            except Exception:  # an application that went away meanwhile
                continue
        return None

    def windows(self):
        """The program's top-level windows, by name."""
        fresh(self.app)
        result = {}
        for i in range(self.app.childCount):
            child = self.app.getChildAtIndex(i)
            if child is not None:
                result[fresh(child).name] = child
        return result

    def window(self, name):
        return self.windows().get(name)

    def buttons(self, window=None):
        return descendants(window or self.main, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON)

    def selector(self, name, window=None):
        """The push button named `name`, once there is one (drives are examined in the
        background, so their names come a little after the window)."""
        def find():
            for button in self.buttons(window):
                if button.name == name:
                    return button
            return None
        return wait_for("a button named %r (there are %r)"
                        % (name, [b.name for b in self.buttons(window)]), find)

    def press(self, node):
        """Runs the accessibility action Press of `node`, as switch access or a screen
        reader does."""
        action = node.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        assert "press" in names, "%r offers no Press action, only %r" % (node.name, names)
        action.doAction(names.index("press"))

    def key(self, keysym):
        """Sends a key to the window with the keyboard focus."""
        pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path.insert(0, here)
    sys.modules.setdefault("harness", sys.modules[__name__])
    # SECTORIX_ATSPI_CHECKS narrows the run to the modules that match it (check_sound.py).
    pattern = os.environ.get("SECTORIX_ATSPI_CHECKS", "check_*.py")
    for path in sorted(glob.glob(os.path.join(here, pattern))):
        importlib.import_module(os.path.splitext(os.path.basename(path))[0])
    failed = 0
    for function in CHECKS:
        session = None
        try:
            session = Session(argv[1:])
            function(session)
            print("ok    %s" % function.__name__)
        except Exception:
            failed += 1
            print("FAIL  %s\n%s" % (function.__name__, traceback.format_exc()))
        finally:
            if session:
                session.close()
    print("%d of %d checks passed" % (len(CHECKS) - failed, len(CHECKS)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
