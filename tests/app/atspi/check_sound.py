"""The about box plays its sound through the sound module of the program's own tree."""

import os

from harness import check, wait_for


def loaded_sound_module(pid):
    with open("/proc/%d/maps" % pid) as maps:
        for line in maps:
            path = line.split(maxsplit=5)[-1].strip()
            if os.path.basename(path).startswith("sectorix_sound"):
                return path
    return None


@check
def the_about_box_loads_the_sound_module_beside_the_program(session):
    program = os.path.realpath(session.command[0])
    # The build tree has the module beside the program, an installed tree in lib/ beside bin/.
    tree = os.path.dirname(os.path.dirname(program))
    assert loaded_sound_module(session.process.pid) is None, "the module loaded before any sound"
    session.press(session.selector("About this program"))
    wait_for("the about box", lambda: session.window("About"))
    module = wait_for("the sound module to load", lambda: loaded_sound_module(session.process.pid))
    assert os.path.realpath(module).startswith(tree + os.sep), \
        "the sound module %s is not of the program's tree %s" % (module, tree)
