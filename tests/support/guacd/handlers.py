"""Prints the instructions that a libguac.so takes from a client: handlers.py LIBRARY

Each of its two handler maps, the handshake's and the session's, is an array of pairs of an
opcode's text and its handler. This reads them out of the library's relocations, and prints one line
an opcode: the map, then the opcode, in the maps' order.
"""

import subprocess
import sys


def section(library, name):
    for line in subprocess.run(["readelf", "-SW", library], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        fields = line.replace("[ ", "[").split()
        if name in fields:
            at = fields.index(name)
            return int(fields[at + 2], 16), int(fields[at + 3], 16), int(fields[at + 4], 16)
    raise SystemExit(f"{library} has no {name}")


def main(library):
    address, offset, size = section(library, ".rodata")
    with open(library, "rb") as file:
        data = file.read()

    def text(pointer):
        if not address <= pointer < address + size:
            return None
        start = pointer - address + offset
        return data[start:data.index(b"\0", start)].decode("latin-1")

    pointers = {}
    for line in subprocess.run(["readelf", "-rW", library], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[2] == "R_X86_64_RELATIVE":
            pointers[int(fields[0], 16)] = int(fields[3], 16)

    # A map's entries lie 16 bytes apart; the first map ends where the second begins, further on.
    maps, last = [], None
    for place in sorted(pointers):
        opcode = text(pointers[place])
        if opcode is None or not opcode.isalpha() or not opcode.islower():
            continue
        if last is None or place - last != 16:
            maps.append([])
        maps[-1].append(opcode)
        last = place
    handlers = [entries for entries in maps if "size" in entries]
    if len(handlers) != 2:
        raise SystemExit(f"{library}: no handler maps found")
    for name, entries in zip(["handshake", "session"], handlers):
        for opcode in entries:
            print(name, opcode)


main(*sys.argv[1:])
