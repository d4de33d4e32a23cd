"""ARM ELF files and archives as the build checks and the system tests read them.

Through the toolchain's nm and readelf (ARM_NM and ARM_READELF override the names):
    symbol_values(elf)           {name: value} of a linked file's symbols
    object_symbols(files...)     Symbol(unit, member, value, kind, name) of every object
    object_sections(files...)    Section(unit, member, name, type, size, flags) of every object
    object_relocations(files...) Relocation(unit, member, section, type, symbol) of every object
where files are objects and archives: unit is the name readelf gives an object ("PATH" or
"LIBRARY.a(MEMBER)", one per object of the files), member its file name; and, read straight
from the file, Elf: a linked 32-bit little-endian ARM file's sections, function and object
symbols, and the words it stores at an address.

The checks elsewhere in the tree import this module after putting this folder on sys.path.
"""

import collections
import os
import re
import struct
import subprocess

NM = os.environ.get("ARM_NM", "arm-none-eabi-nm")
READELF = os.environ.get("ARM_READELF", "arm-none-eabi-readelf")

Symbol = collections.namedtuple("Symbol", "unit member value kind name")
Section = collections.namedtuple("Section", "unit member name type size flags")
Relocation = collections.namedtuple("Relocation", "unit member section type symbol")


def _run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, text=True, check=True).stdout


def symbol_values(elf):
    """{name: value} of every symbol nm lists with a value (Thumb functions keep bit 0)."""
    table = {}
    for line in _run(NM, elf).splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def _is_archive(path):
    return path.endswith(".a")


def object_symbols(*files):
    """Every symbol of every object with nm's letter for its kind ("T", "D", "U", ...) and its
    value, None for a symbol without one (undefined, or weak and undefined)."""
    symbols = []
    for path in files:
        for line in _run(NM, "-A", path).splitlines():
            # "PATH:MEMBER:00000000 T name" in an archive, "PATH:00000000 T name" otherwise.
            if not line.startswith(path + ":"):
                continue
            rest = line[len(path) + 1:]
            member = os.path.basename(path)
            if _is_archive(path):
                member, _, rest = rest.partition(":")
            m = re.match(r"^\s*([0-9a-fA-F]+)?\s+(\S)\s+(\S+)$", rest)
            if m:
                value, kind, name = m.groups()
                unit = "%s(%s)" % (path, member) if _is_archive(path) else path
                symbols.append(Symbol(unit, member, None if value is None else int(value, 16),
                                      kind, name))
    return symbols


def _by_object(option, files):
    """(unit, member, line) for each line of readelf's output over the files."""
    for path in files:
        unit, member = path, os.path.basename(path)
        for line in _run(READELF, option, path).splitlines():
            m = re.match(r"^File: (.*\((.*)\))$", line)
            if m:
                unit, member = m.groups()
                continue
            yield unit, member, line


def object_sections(*files):
    """The section headers of every object (size an int, flags readelf's letters)."""
    sections = []
    for unit, member, line in _by_object("-SW", files):
        m = re.match(r"^\s*\[\s*\d+\]\s(.*)$", line)
        if not m:
            continue
        # Name, Type, Addr, Off, Size, ES, [Flg,] Lk, Inf, Al; the null section has no name.
        fields = m.group(1).split()
        if len(fields) not in (9, 10):
            continue
        flags = fields[6] if len(fields) == 10 else ""
        sections.append(Section(unit, member, fields[0], fields[1], int(fields[4], 16), flags))
    return sections


def object_relocations(*files):
    """The relocations of every object; symbol is the rest of the line ("" for none)."""
    relocations = []
    section = None
    for unit, member, line in _by_object("-rW", files):
        m = re.match(r"^Relocation section '([^']*)'", line)
        if m:
            section = m.group(1)
            continue
        fields = line.split()
        if len(fields) >= 3 and fields[2].startswith("R_ARM_"):
            relocations.append(Relocation(unit, member, section, fields[2], " ".join(fields[4:])))
    return relocations


class Elf:
    """The parts of a linked 32-bit little-endian ARM ELF file that the checks need."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise ValueError("%s: not a 32-bit little-endian ELF file" % path)
        (_, machine, _, _, _, shoff, _, _, _, _, shentsize, shnum, shstrndx) = struct.unpack_from(
            "<HHIIIIIHHHHHH", d, 16)
        if machine != 40:
            raise ValueError("%s: not an ARM ELF file" % path)
        self.sections = []
        for i in range(shnum):
            name, stype, flags, addr, offset, size, link, _, _, _ = struct.unpack_from(
                "<IIIIIIIIII", d, shoff + i * shentsize)
            self.sections.append(dict(name=name, type=stype, flags=flags, addr=addr,
                                      offset=offset, size=size, link=link))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self._string(names["offset"], s["name"])
        self.symbols = {}
        for s in self.sections:
            if s["type"] != 2:  # SHT_SYMTAB
                continue
            strings = self.sections[s["link"]]["offset"]
            for off in range(s["offset"], s["offset"] + s["size"], 16):
                name, value, size, info, _, shndx = struct.unpack_from("<IIIBBH", d, off)
                sym_type = info & 0xF
                if name == 0 or shndx == 0 or sym_type not in (1, 2):  # OBJECT, FUNC
                    continue
                symbol = self._string(strings, name)
                self.symbols.setdefault(symbol, []).append((value & ~1, size, sym_type))

    def _string(self, table_offset, index):
        start = table_offset + index
        return self.data[start:self.data.index(b"\0", start)].decode()

    def symbol(self, name):
        """(address, size) of a function or object symbol defined exactly once."""
        found = self.symbols.get(name, [])
        if len(found) != 1:
            raise KeyError("symbol %s defined %d times" % (name, len(found)))
        return found[0][0], found[0][1]

    def functions_at(self, address):
        return sorted(n for n, defs in self.symbols.items()
                      if any(v == address and t == 2 for v, _, t in defs))

    def words(self, address, count):
        for s in self.sections:
            if s["type"] == 1 and s["flags"] & 2 and s["addr"] <= address and \
                    address + 4 * count <= s["addr"] + s["size"]:
                return list(struct.unpack_from("<%dI" % count, self.data,
                                               s["offset"] + address - s["addr"]))
        raise ValueError("no loaded section holds 0x%08x + %d words" % (address, count))
