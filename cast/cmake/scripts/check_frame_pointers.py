#!/usr/bin/env python3
"""Checks that every object a program is made of keeps frame pointers, as the crash handler's
walk needs: the program's link is read from the generated build.ninja, and every library of this
build that it links (whole archives included, and what its shared libraries link in turn) is
followed down to its objects, whose compile flags must end with frame pointers kept. Flags the
whole build sets (the preset's) are left out of the judgement, so the rule of the targets
themselves is what is checked.

  check_frame_pointers.py <build dir> <program> [--global-flags FLAGS]...
  check_frame_pointers.py --self-test
"""
import os
import shlex
import sys
import tempfile

KEEP = "-fno-omit-frame-pointer"
DROP = "-fomit-frame-pointer"


class NinjaError(Exception):
    pass


def read_statements(path):
    """The build statements of a ninja file: output -> (rule, explicit inputs, variables)."""
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    # Joined continuation lines ("$" at the end of a line).
    lines = text.replace("$\r\n", "").replace("$\n", "").split("\n")
    statements = {}
    current = None
    for raw in lines:
        if raw.startswith("build "):
            head = raw[len("build "):]
            colon = find_unescaped(head, ":")
            if colon < 0:
                raise NinjaError("build line without a rule: " + raw[:120])
            outputs = split_paths(head[:colon].split("|")[0])
            rest = head[colon + 1:]
            words = split_paths(rest.split("||")[0].split("|")[0])
            if not words:
                raise NinjaError("build line without a rule: " + raw[:120])
            current = {"rule": words[0], "inputs": words[1:], "vars": {}}
            for out in outputs:
                statements[out] = current
        elif raw.startswith("  ") and current is not None and "=" in raw:
            name, _, value = raw.strip().partition("=")
            current["vars"][name.strip()] = value.strip()
        elif raw and not raw.startswith(" "):
            current = None
    return statements


def find_unescaped(text, char):
    i = 0
    while i < len(text):
        if text[i] == "$":
            i += 2
            continue
        if text[i] == char:
            return i
        i += 1
    return -1


def split_paths(text):
    words, word, i = [], "", 0
    while i < len(text):
        c = text[i]
        if c == "$" and i + 1 < len(text):
            word += text[i + 1]
            i += 2
            continue
        if c == " ":
            if word:
                words.append(word)
            word = ""
        else:
            word += c
        i += 1
    if word:
        words.append(word)
    return words


def keeps_frame_pointers(flags, global_flags):
    words = shlex.split(flags)
    for prefix in global_flags:
        head = shlex.split(prefix)
        if head and words[: len(head)] == head:
            words = words[len(head):]
            break
    last = None
    for w in words:
        if w in (KEEP, DROP):
            last = w
    return last == KEEP


def check(build_dir, program, global_flags):
    statements = read_statements(os.path.join(build_dir, "build.ninja"))
    if program not in statements:
        raise NinjaError("no build statement for " + program)
    missing, objects, libraries = [], 0, []
    seen, todo = set(), [program]
    while todo:
        target = todo.pop()
        if target in seen:
            continue
        seen.add(target)
        st = statements[target]
        if target != program:
            libraries.append(target)
        for item in st["inputs"]:
            if item.endswith(".o") and item in statements:
                rule = statements[item]["rule"]
                if not (rule.startswith("CXX_COMPILER__") or rule.startswith("C_COMPILER__")):
                    continue  # hand-written assembly keeps what it is written with
                objects += 1
                if not keeps_frame_pointers(statements[item]["vars"].get("FLAGS", ""),
                                            global_flags):
                    missing.append(item)
        # Libraries of this build on the link line, however they are linked.
        for word in split_paths(st["vars"].get("LINK_LIBRARIES", "")):
            for part in word.split(","):
                path = part
                if os.path.isabs(path) and path.startswith(build_dir.rstrip("/") + "/"):
                    path = os.path.relpath(path, build_dir)
                if path in statements and path not in seen and (
                        path.endswith(".a") or ".so" in os.path.basename(path)):
                    todo.append(path)
    return objects, sorted(libraries), missing


def main(argv):
    if argv[1:2] == ["--self-test"]:
        return self_test()
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir, program = argv[1], argv[2]
    global_flags = []
    i = 3
    while i < len(argv):
        if argv[i] == "--global-flags" and i + 1 < len(argv):
            if argv[i + 1].strip():
                global_flags.append(argv[i + 1])
            i += 2
        else:
            print("unknown argument " + argv[i], file=sys.stderr)
            return 2
    # The longest prefix first: C++ flags often begin with the C ones.
    global_flags.sort(key=len, reverse=True)
    try:
        objects, libraries, missing = check(build_dir, program, global_flags)
    except (OSError, NinjaError) as e:
        print("frame-pointer check: " + str(e), file=sys.stderr)
        return 2
    print("%s: %d objects in the program and %d libraries of this build: %s"
          % (program, objects, len(libraries), " ".join(libraries)))
    if objects == 0:
        print("no objects found: the link line was not understood", file=sys.stderr)
        return 1
    for m in missing:
        print("compiled without frame pointers: " + m)
    return 1 if missing else 0


# ---- fixtures --------------------------------------------------------------------------------

FIXTURE = """rule CXX_COMPILER__x
  command = c++ $FLAGS -c $in -o $out
build app.dir/main.cpp.o: CXX_COMPILER__app /src/main.cpp
  FLAGS = -O2 -fno-omit-frame-pointer
build lib/libaudio.a: CXX_STATIC_LIBRARY_LINKER__audio lib/audio.dir/a.cpp.o $
    lib/audio.dir/b.cpp.o
build lib/audio.dir/a.cpp.o: CXX_COMPILER__audio /src/a.cpp
  FLAGS = -O2 -fno-omit-frame-pointer
build lib/audio.dir/b.cpp.o: CXX_COMPILER__audio /src/b.cpp
  FLAGS = {audio_b}
build lib/audio.dir/k.asm.o: ASM_NASM_COMPILER__audio /src/k.asm
  FLAGS = -f elf64
build lib/libcore.so: CXX_SHARED_LIBRARY_LINKER__core lib/core.dir/c.cpp.o | lib/libdeep.a
  LINK_LIBRARIES = {core_link}
build lib/core.dir/c.cpp.o: CXX_COMPILER__core /src/c.cpp
  FLAGS = -O2 -fno-omit-frame-pointer
build lib/libdeep.a: CXX_STATIC_LIBRARY_LINKER__deep lib/deep.dir/d.cpp.o
build lib/deep.dir/d.cpp.o: CXX_COMPILER__deep /src/d.cpp
  FLAGS = {deep}
build bin/App: CXX_EXECUTABLE_LINKER__App app.dir/main.cpp.o | lib/libcore.so
  LINK_LIBRARIES = -Wl,-rpath,{build}/lib {app_link} /usr/lib/libz.so -lm
"""


def self_test():
    keep = "-O2 -fno-omit-frame-pointer"
    whole = "-Wl,--whole-archive lib/libaudio.a -Wl,--no-whole-archive"
    cases = [
        # (what, audio b.cpp flags, deep flags, app link, core link, global, expected missing)
        ("all kept", keep, keep, whole + " lib/libcore.so", "lib/libdeep.a", [], []),
        ("a whole archive's object", "-O2", keep, whole + " lib/libcore.so", "lib/libdeep.a",
         [], ["lib/audio.dir/b.cpp.o"]),
        ("a whole archive given as one word", "-O2", keep,
         "-Wl,--whole-archive,lib/libaudio.a,--no-whole-archive lib/libcore.so",
         "lib/libdeep.a", [], ["lib/audio.dir/b.cpp.o"]),
        ("turned off again after", keep + " -fomit-frame-pointer", keep,
         whole + " lib/libcore.so", "lib/libdeep.a", [], ["lib/audio.dir/b.cpp.o"]),
        ("a shared library's own archive", keep, "-O2", whole + " lib/libcore.so",
         "{build}/lib/libdeep.a", [], ["lib/deep.dir/d.cpp.o"]),
        ("kept only by the whole build's flags", "-O0 -fno-omit-frame-pointer -fPIC", keep,
         whole + " lib/libcore.so", "lib/libdeep.a", ["-O0 -fno-omit-frame-pointer"],
         ["lib/audio.dir/b.cpp.o"]),
        ("kept by the target after the whole build's flags",
         "-O0 -fno-omit-frame-pointer -fno-omit-frame-pointer", keep, whole + " lib/libcore.so",
         "lib/libdeep.a", ["-O0 -fno-omit-frame-pointer"], []),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as d:
        for what, audio_b, deep, app_link, core_link, global_flags, expected in cases:
            with open(os.path.join(d, "build.ninja"), "w") as f:
                f.write(FIXTURE.format(audio_b=audio_b, deep=deep, app_link=app_link,
                                       core_link=core_link, build=d).replace("{build}", d))
            objects, libraries, missing = check(d, "bin/App", global_flags)
            if missing != expected or objects != 5:
                failures += 1
                print("FAIL %s: missing %s (expected %s), %d objects"
                      % (what, missing, expected, objects))
        # A program the file does not build, and a broken build line.
        for text, program in [(FIXTURE, "bin/Other"), ("build nothing\n", "bin/App")]:
            with open(os.path.join(d, "build.ninja"), "w") as f:
                f.write(text.replace("{", "(").replace("}", ")"))
            try:
                check(d, program, [])
                failures += 1
                print("FAIL: no error for %r" % program)
            except NinjaError:
                pass
    print("self-test: %d failures" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
