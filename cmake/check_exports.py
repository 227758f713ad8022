#!/usr/bin/python3
"""Checks what a shared library exports against the headers it installs.

Usage: check_exports.py LIBRARY SRC_DIR PUBLIC_HEADERS PRIVATE_HEADERS
(the header lists hold one path relative to SRC_DIR per line).

Every function, vtable and type information that the library defines for a class of a public
header must be exported, and nothing of a class of a private header, of the console namespace's
internals or of Boost and standard templates may be. The library's own symbol table (hidden
symbols included) tells what it defines; its dynamic one what it exports.
"""
import re
import subprocess
import sys

SPECIAL = re.compile(
    r"^(?:vtable for |typeinfo for |typeinfo name for |VTT for |construction vtable for "
    r"|non-virtual thunk to |virtual thunk to |guard variable for |covariant return thunk to )+")
# Always exported: the exported interface.
REQUIRED = ["SequencerApi::StartOvx4", "SequencerApi::StopOvx4",
            "SequencerApi::Ovx4ConfigSequencer", "SequencerApi::GetLibraryVersionInfo",
            "OVX4_VERSION_STRING"]
FOREIGN = ("boost::", "std::", "__gnu_cxx::")


def symbols(library, dynamic):
    args = ["nm", "-C", "--defined-only"] + (["-D"] if dynamic else []) + [library]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] not in ("a", "A", "N", "n"):
            names.add(parts[2])
    return names


def owner(symbol):
    """The qualified class or namespace a symbol belongs to (one level below a namespace)."""
    name = SPECIAL.sub("", symbol)
    name = re.split(r"[(<\s]", name, maxsplit=1)[0]
    parts = name.split("::")
    if parts[0] == "console" and len(parts) > 1:
        return "console::" + parts[1]
    return parts[0]


def declared(src_dir, header_list):
    """Classes, structs and namespaces (other than console's, Boost's and std) of the headers."""
    names = set()
    with open(header_list) as f:
        headers = [line.strip() for line in f if line.strip()]
    for header in headers:
        with open(f"{src_dir}/{header}") as f:
            text = f.read()
        in_console = "namespace console" in text
        for m in re.finditer(r"^namespace ([A-Za-z_]\w*) \{", text, re.M):
            if m.group(1) not in ("console", "boost", "std"):
                names.add(m.group(1))
        for m in re.finditer(r"^(?:class|struct) ([A-Za-z_]\w*)\s*(?:final\s*)?[:{]", text, re.M):
            names.add(m.group(1))
            if in_console:
                names.add("console::" + m.group(1))
    return names, headers


def main():
    library, src_dir, public_list, private_list = sys.argv[1:5]
    public, _ = declared(src_dir, public_list)
    private, private_headers = declared(src_dir, private_list)
    private -= public
    defined = symbols(library, dynamic=False)
    exported = symbols(library, dynamic=True)

    problems = []
    for name in REQUIRED:
        if not any(s == name or s.startswith(name + "(") for s in exported):
            problems.append(f"not exported: {name}")
    for s in sorted(defined):
        if " [clone " in s or ")::" in s:
            continue  # parts the compiler split off a function, a function's statics: local
        o = owner(s)
        if o in public and s not in exported:
            problems.append(f"public but hidden (add its class to Ovx4SeqLib.map): {s}")
    for s in sorted(exported):
        o = owner(s)
        if o in private:
            problems.append(f"internal but exported: {s}")
        elif SPECIAL.sub("", s).startswith(FOREIGN):
            problems.append(f"template instance of a dependency exported: {s}")
    for p in problems[:60]:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) in the exports of {library}")
        return 1
    print(f"{len(exported)} symbols exported; {len(public)} public and {len(private)} internal "
          f"classes checked ({len(private_headers)} private headers)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
