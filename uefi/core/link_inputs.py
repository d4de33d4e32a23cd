"""The image's link inputs, as the target build lists them for the packer (link_inputs.txt):
the linker script, the objects linked whole and the static libraries searched. The checks of
the target objects read every object and every library member from it, so that a component
the image links is covered without any list kept by hand.
"""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pack_image  # noqa: E402


# The packer reads the same list: one reader for both.
read = pack_image.read_manifest  # (linker script, [object paths], [library paths])


def by_unit(text):
    """Splits readelf output over several files into each object's or member's part, keyed by
    the name readelf gives it: 'path' or 'library.a(member)'."""
    parts, name = {}, None
    for line in text.splitlines():
        if line.startswith("File: "):
            name = line[len("File: "):]
            parts[name] = []
        elif name is not None:
            parts[name].append(line)
    return parts


def unit_name(key):
    """The object's file name: 'member' of 'library.a(member)', else the path's last part."""
    m = re.match(r"^.*\((.*)\)$", key)
    return m.group(1) if m else key.rsplit("/", 1)[-1]


def is_assembly(key):
    """Hand-written assembly (its layout words may hold link-time addresses by design)."""
    return re.search(r"\.[sS]\.(obj|o)$", unit_name(key)) is not None


def listed_bss_sections(script):
    """The zero-initialised sections the linker script places by name: KEEP(*(.bss.NAME))."""
    with open(script) as f:
        return set(re.findall(r"KEEP\(\*\((\.bss\.[\w.]+)\)\)", f.read()))


def run(*args):
    return subprocess.run(args, stdout=subprocess.PIPE, text=True, check=True).stdout
