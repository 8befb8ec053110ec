#!/usr/bin/env python3
"""Every path, file and name that the notes set in backticks must exist.

    docs_names_test.py <source tree> <document>...

A note that names a file that moved, or a lock that was renamed, misleads
whoever reads it next; this check fails on the first such name and says which.
What a backticked text is decides how it is looked up:

  - a relative path ("core/app/app.h", "tools/vorn-server/", "core/update/install"):
    a file or folder of the tree, under the tree itself or under src/; without
    an extension, any file with that stem counts (a .h/.cpp pair is named so).
    A path that matches neither (a folder named in the context of its parent,
    "shell/") must be the end of some path in the tree.
  - a file name ("os_posix.cpp", "settings.json"): a file of the tree with that
    name, or else the name as the code writes it.
  - a name ("App::startup", "eventMu", "vorn-server", "XDG_CONFIG_HOME"): a
    whole word of the code; for "A::b" the word b in a file that names A.
  - an option ("--help", "-DVORN_WERROR=ON", "VORN_FUZZ=ON"): the option or
    setting's name in the code.
  - a command ("./scripts/setup.sh && ./scripts/demo.sh"): each of its words
    that is a path of the tree.
Texts that name what only exists on a player's machine or a server (absolute
paths, URLs, "$XDG_DATA_HOME/...") and placeholders ("<os>", "*.deb") are not
looked up.
"""
import os
import re
import sys

# Folders of the tree whose files count as the code. The notes themselves
# (every .md file) do not: a name must exist beyond the text that names it.
CODE_DIRS = ["src", "tools", "tests", "frontend", "cmake", "fuzz", "bench", "scripts",
             "packaging", "deploy", "docs", ".ci"]
TOP_FILES = ["CMakeLists.txt"]
TEXT_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc", ".txt", ".cmake", ".sh", ".py",
                 ".js", ".mjs", ".html", ".css", ".json", ".in", ".nsi", ".rc", ".xml", ".conf",
                 ".service", ".desktop", ".scd", ".supp", ".manifest", ""}


def tree_entries(root):
    """Every file and folder below the code folders, as paths relative to root."""
    files, dirs = [], []
    for top in CODE_DIRS:
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        dirs.append(top)
        for here, subdirs, names in os.walk(base):
            subdirs[:] = [d for d in subdirs if d != "node_modules" and not d.startswith(".")]
            rel = os.path.relpath(here, root)
            dirs.extend(os.path.join(rel, d) for d in subdirs)
            files.extend(os.path.join(rel, n) for n in names)
    files.extend(f for f in TOP_FILES if os.path.isfile(os.path.join(root, f)))
    return files, dirs


def code_texts(root, files):
    texts = {}
    for f in files:
        if f.endswith(".md"):
            continue
        if os.path.splitext(f)[1] not in TEXT_SUFFIXES:
            continue
        try:
            with open(os.path.join(root, f), encoding="utf-8") as h:
                texts[f] = h.read()
        except (UnicodeDecodeError, OSError):
            continue
    return texts


def backticked(path):
    with open(path, encoding="utf-8") as h:
        text = h.read()
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)  # code blocks are examples
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        found.extend((number, t) for t in re.findall(r"`([^`]+)`", line))
    return found


class Tree:
    def __init__(self, root):
        self.root = root
        self.files, self.dirs = tree_entries(root)
        self.fileset = set(self.files)
        self.dirset = set(self.dirs)
        self.stems = {os.path.splitext(f)[0] for f in self.files}
        self.basenames = {os.path.basename(f) for f in self.files}
        self.texts = code_texts(root, self.files)
        self.words = set()
        for t in self.texts.values():
            self.words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_.-]*[A-Za-z0-9_]|[A-Za-z_]", t))
            self.words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", t))

    def path_exists(self, p):
        p = p[2:] if p.startswith("./") else p
        folder = p.endswith("/")
        p = p.rstrip("/")
        for cand in (p, "src/" + p):
            if folder:
                if cand in self.dirset:
                    return True
            elif cand in self.fileset or cand in self.dirset or cand in self.stems:
                return True
        # Named below its parent: the end of some path of the tree.
        tail = "/" + p
        pool = self.dirs if folder else self.files + self.dirs + list(self.stems)
        return any(("/" + e).endswith(tail) for e in pool)

    def word_exists(self, w):
        return w in self.words

    def member_exists(self, owner, member):
        pattern = re.compile(r"\b" + re.escape(member) + r"\b")
        return any(owner in t and pattern.search(t) for t in self.texts.values())

    def text_exists(self, s):
        return any(s in t for t in self.texts.values())


TOP_DIRS = tuple(d + "/" for d in CODE_DIRS) + ("./",)


def fault_of(tree, token):
    """Why token names nothing of the tree, or None when it does."""
    t = token.strip()
    if not t or any(c in t for c in "<>*|\"'"):
        return None
    if t.startswith(("$", "~", "%", "/")) or "://" in t:
        return None
    if re.search(r"\s", t):
        # A command: its words that are paths of the tree.
        for word in t.split():
            if word.startswith(TOP_DIRS) and not tree.path_exists(word):
                return f"{word} (in a command) is no path of the tree"
        return None
    if t.startswith("-"):
        name = re.sub(r"^-D", "", t).split("=", 1)[0]
        if not tree.text_exists(name):
            return f"option {name} appears nowhere in the code"
        return None
    if re.fullmatch(r"[A-Z][A-Z0-9_]*=.*", t):
        name = t.split("=", 1)[0]
        return None if tree.word_exists(name) else f"setting {name} appears nowhere in the code"
    if "/" in t:
        return None if tree.path_exists(t) else "no such file or folder in the tree"
    if "::" in t:
        parts = t.split("::")
        owner, member = parts[-2], parts[-1]
        if not tree.word_exists(owner):
            return f"{owner} appears nowhere in the code"
        if not tree.member_exists(owner, member):
            return f"{member} appears in no file that names {owner}"
        return None
    if re.fullmatch(r"[A-Za-z0-9_.+-]+", t) and re.search(r"\.[A-Za-z][A-Za-z0-9]*$", t):
        # A file name: a file of the tree, the name as the code writes it, or
        # one the code makes from a name given to it ("<out>.pub").
        ext = t[t.rindex("."):]
        if t in tree.basenames or tree.text_exists(t) or tree.text_exists('"' + ext + '"'):
            return None
        return "no file of that name, and the code never writes it"
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_-]*", t):
        return None if tree.word_exists(t) else "appears nowhere in the code"
    if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_+-]*", t):
        return None if tree.text_exists(t) else "appears nowhere in the code"
    return None  # numbers, addresses and other literal values


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    tree = Tree(sys.argv[1])
    faults = 0
    for doc in sys.argv[2:]:
        name = os.path.relpath(doc, sys.argv[1])
        for line, token in backticked(doc):
            why = fault_of(tree, token)
            if why:
                print(f"{name}:{line}: `{token}`: {why}")
                faults += 1
    if faults:
        print(f"{faults} name(s) in the notes that the tree does not have")
        return 1
    print("every name in the notes exists")
    return 0


if __name__ == "__main__":
    sys.exit(main())
