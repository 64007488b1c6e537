#!/usr/bin/env python3
"""Validate the text resources under res/ (string tables, event messages,
version information, dialog templates).

Usage: check-resources.py [RESDIR]    (default: the res/ folder beside scripts/)

Prints every problem found as "PATH[:LINE]: message" and exits with status 1
when there is one, 0 when everything is well formed. Standard library only.
"""

import json
import os
import re
import sys

LANGUAGES = ("en", "fr")

# A string-table entry is loaded through a 256-character area.
MAX_STRING_CHARS = 255

CONTROL_KINDS = {
    "ownerdraw", "button", "defbutton", "checkbox", "tristate", "radio",
    "groupbox", "label", "frame", "icon", "edit", "listbox", "combobox",
}
WINDOW_STYLES = {
    "popup", "child", "caption", "sysmenu", "minimizebox", "maximizebox",
    "thickframe", "modalframe", "border", "visible", "vscroll",
}
CONTROL_STYLES = {
    "tabstop", "group", "disabled", "border", "autohscroll", "readonly",
    "multiline", "notify",
}
LABEL_ALIGNS = {"left", "center", "right"}
FRAME_COLORS = {"black", "gray", "white"}

TEMPLATE_KEYS = ("name", "caption", "font", "x", "y", "width", "height",
                 "style", "controls")
CONTROL_REQUIRED = ("kind", "text", "x", "y", "width", "height")
CONTROL_OPTIONAL = ("id", "style", "align", "color")

VERSION_TRANSLATIONS = ("040904b0", "040c04b0")
VERSION_ITEMS = ("CompanyName", "ProductName", "ProductVersion", "FileVersion",
                 "InternalName", "OriginalFilename", "FileDescription",
                 "Comment", "LegalCopyright")

ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}


class Problems:
    def __init__(self, root):
        self.root = root
        self.items = []

    def add(self, path, message, line=None):
        rel = os.path.relpath(path, self.root)
        where = "%s:%d" % (rel, line) if line is not None else rel
        self.items.append("%s: %s" % (where, message))


def read_text(path, problems):
    """The file's text as UTF-8, or None (with a problem recorded)."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        problems.add(path, "cannot be read: %s" % e.strerror)
        return None
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as e:
        problems.add(path, "is not valid UTF-8 (byte %d)" % e.start)
        return None


def parse_quoted(rest):
    """Parse a double-quoted C-escaped string that must fill all of `rest`.
    Returns (text, None) or (None, error message)."""
    if not rest.startswith('"'):
        return None, "the text must start with a double quote"
    out = []
    i = 1
    while i < len(rest):
        c = rest[i]
        if c == "\\":
            if i + 1 >= len(rest):
                return None, "the text ends inside an escape"
            e = rest[i + 1]
            if e not in ESCAPES:
                return None, "unknown escape \\%s" % e
            out.append(ESCAPES[e])
            i += 2
        elif c == '"':
            if i != len(rest) - 1:
                return None, "characters after the closing quote: %r" % rest[i + 1:]
            return "".join(out), None
        else:
            out.append(c)
            i += 1
    return None, "the closing double quote is missing"


def parse_table(path, number_re, number_base, problems):
    """Parse a string or message table. Returns {number: text} or None."""
    text = read_text(path, problems)
    if text is None:
        return None
    entries = {}
    first_line = {}
    for lineno, line in enumerate(text.split("\n"), 1):
        if line.strip() == "" or line.startswith("#"):
            continue
        m = re.match(number_re, line)
        if not m:
            problems.add(path, "expected an entry number, one blank and a quoted "
                         "text: %r" % line, lineno)
            continue
        number = int(m.group(1), number_base)
        value, err = parse_quoted(line[m.end():])
        if err:
            problems.add(path, "entry %s: %s" % (m.group(1), err), lineno)
            continue
        if number in entries:
            problems.add(path, "entry %s appears twice (first on line %d)"
                         % (m.group(1), first_line[number]), lineno)
            continue
        entries[number] = value
        first_line[number] = lineno
    return entries


def check_string_tables(root, problems):
    tables = {}
    for lang in LANGUAGES:
        path = os.path.join(root, "strings", lang + ".txt")
        # No leading zero: the loader would read such a number as octal.
        table = parse_table(path, r"^([1-9][0-9]*) ", 10, problems)
        if table is None:
            continue
        for number, value in sorted(table.items()):
            if not 0 < number <= 0xFFFF:
                problems.add(path, "entry %d: string numbers run from 1 to 65535"
                             % number)
            if len(value) > MAX_STRING_CHARS:
                problems.add(path, "entry %d: %d characters, more than the %d "
                             "that are loaded" % (number, len(value), MAX_STRING_CHARS))
        tables[lang] = (path, table)
    compare_numbers(tables, "%d", problems)


def check_message_tables(root, problems):
    tables = {}
    for lang in LANGUAGES:
        path = os.path.join(root, "messages", lang + ".txt")
        table = parse_table(path, r"^0x([0-9A-Fa-f]{1,8}) ", 16, problems)
        if table is None:
            continue
        if not table:
            problems.add(path, "holds no message")
        for number, value in sorted(table.items()):
            if not value.endswith("\r\n"):
                problems.add(path, "message 0x%08X does not end with \\r\\n" % number)
        tables[lang] = (path, table)
    compare_numbers(tables, "0x%08X", problems)


def compare_numbers(tables, fmt, problems):
    if len(tables) != len(LANGUAGES):
        return
    (path_a, a), (path_b, b) = tables[LANGUAGES[0]], tables[LANGUAGES[1]]
    for number in sorted(set(a) - set(b)):
        problems.add(path_b, "entry " + fmt % number + " is missing (it is in %s)"
                     % os.path.basename(path_a))
    for number in sorted(set(b) - set(a)):
        problems.add(path_a, "entry " + fmt % number + " is missing (it is in %s)"
                     % os.path.basename(path_b))


def load_json(path, problems):
    text = read_text(path, problems)
    if text is None:
        return None
    try:
        return json.loads(text)
    except json.JSONDecodeError as e:
        problems.add(path, "is not valid JSON: %s" % e.msg, e.lineno)
        return None


def check_version(root, problems):
    """Returns the product version, or None."""
    path = os.path.join(root, "version.json")
    data = load_json(path, problems)
    if data is None:
        return None
    if not isinstance(data, dict):
        problems.add(path, "must hold one JSON object")
        return None
    fixed = data.get("fixed")
    if not isinstance(fixed, str) or not re.fullmatch(r"\d+\.\d+\.\d+\.\d+", fixed):
        problems.add(path, '"fixed" must be a version text of four numbers')
    translations = data.get("translations")
    if translations != list(VERSION_TRANSLATIONS):
        problems.add(path, '"translations" must be %s' % json.dumps(list(VERSION_TRANSLATIONS)))
    blocks = data.get("blocks")
    if not isinstance(blocks, dict):
        problems.add(path, '"blocks" must be an object')
        return None
    versions = set()
    for name in VERSION_TRANSLATIONS:
        block = blocks.get(name)
        if not isinstance(block, dict):
            problems.add(path, 'block "%s" is missing' % name)
            continue
        for item in VERSION_ITEMS:
            if not isinstance(block.get(item), str) or block[item] == "":
                problems.add(path, 'block "%s": "%s" is missing or empty' % (name, item))
        for item in ("ProductVersion", "FileVersion"):
            if isinstance(block.get(item), str):
                versions.add(block[item])
    if len(versions) > 1:
        problems.add(path, "the blocks name more than one version: %s" % ", ".join(sorted(versions)))
        return None
    return versions.pop() if versions else None


# A version number in a text: three or four dot-separated numbers ("1.0.08").
VERSION_IN_TEXT = re.compile(r"(?<![\d.])\d+\.\d+\.\d+(?:\.\d+)?(?![\d.])")


def check_version_copies(root, version, problems):
    """The product version is shown by texts of the string tables and the templates
    (the about box, the sector view's footer, the printed footer): each must say the
    version of version.json, so that the program names one version everywhere."""
    paths = [os.path.join(root, "strings", lang + ".txt") for lang in LANGUAGES]
    for lang in LANGUAGES:
        folder = os.path.join(root, "templates", lang)
        if os.path.isdir(folder):
            paths += [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".json")]
    for path in paths:
        if not os.path.isfile(path):
            continue
        text = read_text(path, problems)
        if text is None:
            continue
        for lineno, line in enumerate(text.split("\n"), 1):
            for found in VERSION_IN_TEXT.findall(line):
                if found != version:
                    problems.add(path, "names version %s, version.json says %s" % (found, version), lineno)


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def check_template(path, t, problems):
    """Check one template's own structure. Returns True when it can be compared."""
    if not isinstance(t, dict):
        problems.add(path, "must hold one JSON object")
        return False
    ok = True
    for key in TEMPLATE_KEYS:
        if key not in t:
            problems.add(path, 'field "%s" is missing' % key)
            ok = False
    for key in t:
        if key not in TEMPLATE_KEYS:
            problems.add(path, 'unknown field "%s"' % key)
    if not ok:
        return False
    stem = os.path.splitext(os.path.basename(path))[0]
    if not isinstance(t["name"], str) or t["name"] != stem.upper() or stem != stem.upper():
        problems.add(path, 'the file name and "name" must be the same upper-case '
                     'name (name is %r)' % (t["name"],))
    if not isinstance(t["caption"], str):
        problems.add(path, '"caption" must be a text')
    font = t["font"]
    if (not isinstance(font, dict) or set(font) != {"face", "points"}
            or not isinstance(font["face"], str) or not font["face"]
            or not is_int(font["points"]) or font["points"] <= 0):
        problems.add(path, '"font" must be {"face": text, "points": positive number}')
    for key in ("x", "y", "width", "height"):
        if not is_int(t[key]):
            problems.add(path, '"%s" must be a whole number' % key)
    for key in ("width", "height"):
        if is_int(t[key]) and t[key] <= 0:
            problems.add(path, '"%s" must be positive' % key)
    check_style(path, "window", t["style"], WINDOW_STYLES, problems)
    controls = t["controls"]
    if not isinstance(controls, list) or not controls:
        problems.add(path, '"controls" must be a non-empty list')
        return False
    seen_ids = {}
    for index, c in enumerate(controls):
        if not check_control(path, index, c, problems):
            ok = False
            continue
        if "id" in c:
            if c["id"] in seen_ids:
                problems.add(path, "control %d: id %d is already used by control %d"
                             % (index, c["id"], seen_ids[c["id"]]))
            else:
                seen_ids[c["id"]] = index
    return ok


def check_style(path, what, style, allowed, problems):
    if not isinstance(style, list) or not all(isinstance(s, str) for s in style):
        problems.add(path, "%s style must be a list of words" % what)
        return
    for word in style:
        if word not in allowed:
            problems.add(path, '%s style word "%s" is not one of: %s'
                         % (what, word, ", ".join(sorted(allowed))))
    if len(set(style)) != len(style):
        problems.add(path, "%s style repeats a word: %s" % (what, style))


def check_control(path, index, c, problems):
    label = "control %d" % index
    if not isinstance(c, dict):
        problems.add(path, "%s must be an object" % label)
        return False
    if is_int(c.get("id")):
        label += " (id %d)" % c["id"]
    ok = True
    for key in CONTROL_REQUIRED:
        if key not in c:
            problems.add(path, '%s: field "%s" is missing' % (label, key))
            ok = False
    for key in c:
        if key not in CONTROL_REQUIRED and key not in CONTROL_OPTIONAL:
            problems.add(path, '%s: unknown field "%s"' % (label, key))
    if "id" in c and (not is_int(c["id"]) or c["id"] < 0):
        problems.add(path, '%s: "id" must be a whole number, 0 or more' % label)
        ok = False
    if not ok:
        return False
    kind = c["kind"]
    if kind not in CONTROL_KINDS:
        problems.add(path, '%s: kind "%s" is not one of: %s'
                     % (label, kind, ", ".join(sorted(CONTROL_KINDS))))
    if not isinstance(c["text"], str):
        problems.add(path, '%s: "text" must be a text' % label)
    for key in ("x", "y", "width", "height"):
        if not is_int(c[key]):
            problems.add(path, '%s: "%s" must be a whole number' % (label, key))
    if "style" in c:
        check_style(path, label, c["style"], CONTROL_STYLES, problems)
    if kind == "label":
        if c.get("align") not in LABEL_ALIGNS:
            problems.add(path, '%s: a label needs "align", one of: %s'
                         % (label, ", ".join(sorted(LABEL_ALIGNS))))
    elif "align" in c:
        problems.add(path, '%s: "align" belongs to labels only' % label)
    if kind == "frame":
        if c.get("color") not in FRAME_COLORS:
            problems.add(path, '%s: a frame needs "color", one of: %s'
                         % (label, ", ".join(sorted(FRAME_COLORS))))
    elif "color" in c:
        problems.add(path, '%s: "color" belongs to frames only' % label)
    if kind == "icon" and not c["text"]:
        problems.add(path, "%s: an icon must name its icon resource" % label)
    return True


def without_texts(t):
    """The template with every text taken out: what two languages share."""
    shared = {k: v for k, v in t.items() if k not in ("caption", "controls")}
    shared["controls"] = [{k: v for k, v in c.items() if k != "text"}
                          for c in t["controls"]]
    return shared


def describe(c, index):
    return "control %d%s" % (index, " (id %d)" % c["id"] if "id" in c else "")


def compare_templates(path_en, en, path_fr, fr, problems):
    a, b = without_texts(en), without_texts(fr)
    for key in a:
        if key != "controls" and a[key] != b.get(key):
            problems.add(path_fr, '"%s" differs from %s: %s instead of %s'
                         % (key, os.path.relpath(path_en, problems.root),
                            json.dumps(b.get(key)), json.dumps(a[key])))
    ca, cb = a["controls"], b["controls"]
    if len(ca) != len(cb):
        problems.add(path_fr, "has %d controls, the English template %d"
                     % (len(cb), len(ca)))
    for index, (x, y) in enumerate(zip(ca, cb)):
        if x != y:
            problems.add(path_fr, "%s differs from the English template in more "
                         "than its text: %s instead of %s"
                         % (describe(x, index), json.dumps(y), json.dumps(x)))
            break


def check_templates(root, problems):
    folders = {lang: os.path.join(root, "templates", lang) for lang in LANGUAGES}
    found = {}
    for lang, folder in folders.items():
        found[lang] = {}
        if not os.path.isdir(folder):
            problems.add(folder, "folder is missing")
            continue
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if not name.endswith(".json"):
                problems.add(path, "only NAME.json template files belong here")
                continue
            t = load_json(path, problems)
            if t is None or not check_template(path, t, problems):
                t = None
            found[lang][name.upper()] = (path, t)
    if not found["en"]:
        problems.add(folders["en"], "holds no template")
    for key, (path_fr, fr) in sorted(found["fr"].items()):
        if key not in found["en"]:
            problems.add(path_fr, "has no English template of the same name")
            continue
        path_en, en = found["en"][key]
        if en is not None and fr is not None:
            compare_templates(path_en, en, path_fr, fr, problems)


def main(argv):
    if len(argv) > 2 or (len(argv) == 2 and argv[1] in ("-h", "--help")):
        print(__doc__.strip())
        return 0 if len(argv) == 2 else 2
    if len(argv) == 2:
        root = argv[1]
    else:
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "res")
    root = os.path.normpath(root)
    if not os.path.isdir(root):
        print("check-resources: %s is not a folder" % root, file=sys.stderr)
        return 2
    problems = Problems(root)
    check_string_tables(root, problems)
    check_message_tables(root, problems)
    version = check_version(root, problems)
    if version is not None:
        check_version_copies(root, version, problems)
    check_templates(root, problems)
    if problems.items:
        for item in problems.items:
            print("check-resources: " + item, file=sys.stderr)
        print("check-resources: %d problem(s) in %s" % (len(problems.items), root),
              file=sys.stderr)
        return 1
    print("check-resources: resources in %s are well formed" % root)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
