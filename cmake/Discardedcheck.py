#!/usr/bin/env python3
"""Compiles one unit, then checks it for discarded results with clang-tidy.

The compiler launcher of every C++ compile in the build the tests run
(cmake/Discardedresults.cmake):

    Discardedcheck.py --tidy=TIDY --config=FILE --checks=LIST --source-dir=DIR
                      --build-dir=DIR [--cache-dir=DIR] -- [LAUNCHER] COMPILER ARGS...

The compile runs first, as it would without the check. Then clang-tidy reads
the unit: a result it reports fails the compile, and the object file is
removed, so the next build checks the unit again. A unit the check passed is
not read again while nothing it was made from changed: the compile's own list
of the files it read (its -MF dependency file) and their contents, the
compile's arguments, the check's settings, this script and the tools make
the key of a remembered pass. Paths under the source and build folders are
kept relative, so a fresh clone elsewhere finds the passes of an earlier one,
as ccache does with its compiles.
"""
import hashlib
import os
import random
import re
import subprocess
import sys
import tempfile

# Remembered passes kept at most; the oldest go first.
MOST_PASSES = 40000


def parse(argv):
    split = argv.index("--")
    options = {}
    for arg in argv[1:split]:
        name, _, value = arg.partition("=")
        options[name.lstrip("-")] = value
    return options, argv[split + 1:]


def value_after(args, flag):
    for i, arg in enumerate(args[:-1]):
        if arg == flag:
            return args[i + 1]
    return None


def compile_args(command):
    """The compiler's arguments: the command without the launcher and the compiler."""
    for i, arg in enumerate(command):
        if not os.path.basename(arg).startswith("ccache"):
            return command[i + 1:]
    return []


def dependencies(depfile):
    """The files of a make-style dependency file (its target left out)."""
    try:
        with open(depfile, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except OSError:
        return None
    text = text.replace("\\\n", " ")
    _, _, rest = text.partition(": ")
    files, word, i = [], "", 0
    while i < len(rest):
        c = rest[i]
        if c == "\\" and i + 1 < len(rest) and rest[i + 1] == " ":
            word += " "
            i += 2
            continue
        if c.isspace():
            if word:
                files.append(word)
            word = ""
        else:
            word += c
        i += 1
    if word:
        files.append(word)
    return files


class Places:
    """Paths under the build and source folders, kept relative to them."""

    def __init__(self, source_dir, build_dir):
        self.roots = [("@B", os.path.realpath(build_dir)), ("@S", os.path.realpath(source_dir))]

    def relative(self, text):
        # A root alone counts too (-I/path/to/checkout), not one that only
        # begins another name (/path/to/checkout2).
        for mark, root in self.roots:
            text = re.sub(re.escape(root) + r"(?![^/\0\s\"'=:;,])", mark, text)
        return text

    def absolute(self, path):
        for mark, root in self.roots:
            if path.startswith(mark + "/"):
                return root + path[len(mark):]
        return path


def file_digest(path):
    try:
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()
    except OSError:
        return "missing"


def tool_identity(path):
    try:
        st = os.stat(path)
        return f"{os.path.realpath(path)}:{st.st_size}:{st.st_mtime_ns}"
    except OSError:
        return path


def pass_key(places, options, tidy_command, compiler):
    key = hashlib.sha256()
    for part in (file_digest(__file__), tool_identity(options["tidy"]), tool_identity(compiler),
                 file_digest(options["config"]), places.relative("\0".join(tidy_command))):
        key.update(part.encode("utf-8", "surrogateescape") + b"\1")
    return key.hexdigest()


def digests(places, files):
    """Each file's digest and path, as a remembered pass keeps them."""
    return [f"{file_digest(path)} {places.relative(os.path.realpath(path))}" for path in files]


def remembered(entry, now):
    try:
        with open(entry, encoding="utf-8", errors="surrogateescape") as f:
            kept = f.read().splitlines()
    except OSError:
        return False
    if not kept or kept != now:
        return False
    os.utime(entry)
    return True


def remember(cache_dir, entry, lines):
    os.makedirs(cache_dir, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=cache_dir, prefix=".new-")
    with os.fdopen(fd, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, entry)
    if random.random() < 0.01:
        prune(cache_dir)


def prune(cache_dir):
    try:
        entries = [e for e in os.scandir(cache_dir) if e.is_file() and not e.name.startswith(".")]
        if len(entries) <= MOST_PASSES:
            return
        entries.sort(key=lambda e: e.stat().st_mtime)
        for e in entries[:len(entries) - MOST_PASSES * 3 // 4]:
            os.unlink(e.path)
    except OSError:
        pass


def main(argv):
    options, command = parse(argv)
    compiled = subprocess.run(command).returncode
    args = compile_args(command)
    source = value_after(args, "-c")
    if compiled != 0 or source is None or value_after(args, "-x") == "c++-header":
        return compiled
    compiler = command[len(command) - len(args) - 1]
    tidy_command = [options["tidy"], "--quiet", "--config-file=" + options["config"], "--checks=" + options["checks"],
                    "--warnings-as-errors=*", "--extra-arg=-Wno-everything", "--extra-arg=-Werror=unused-result",
                    "--extra-arg-before=--driver-mode=g++", source, "--", compiler] + args
    places = Places(options["source-dir"], options["build-dir"])
    cache_dir = options.get("cache-dir") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "talv-discarded")
    entry = os.path.join(cache_dir, pass_key(places, options, tidy_command, compiler))
    depfile = value_after(args, "-MF")
    files = dependencies(depfile) if depfile else None
    # Read before the check reads them: a file changed meanwhile is checked again next time.
    now = digests(places, files) if files else None
    if now and remembered(entry, now):
        return 0
    checked = subprocess.run(tidy_command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if checked.returncode != 0:
        sys.stdout.buffer.write(checked.stdout)
        output = value_after(args, "-o")
        if output:
            try:
                os.unlink(output)
            except OSError:
                pass
        return checked.returncode
    if now:
        try:
            remember(cache_dir, entry, now)
        except OSError:
            pass  # not remembered: the next build reads the unit again
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
