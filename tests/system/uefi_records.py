"""The UEFI road's records as the kernel finds them, modelled on the host: the tables
published for the kernel (GUIDs and layouts), memory descriptors, the system table, and the
virtual addresses that the runtime regions receive from 0x20000000.

Used to build hand-over fixtures for the probe's UEFI checks and to read the probe's reports
of real runs.
"""

import dataclasses
import struct
import uuid

PAGE = 4096
EFI_MEMORY_RUNTIME = 1 << 63
RUNTIME_VIRTUAL_BASE = 0x20000000
SYSTEM_TABLE_SIGNATURE = 0x5453595320494249   # "IBI SYST"

MEMORY_TYPES = {
    "reserved": 0, "loader_code": 1, "loader_data": 2, "boot_code": 3, "boot_data": 4,
    "runtime_code": 5, "runtime_data": 6, "conventional": 7, "unusable": 8, "acpi_reclaim": 9,
    "acpi_nvs": 10, "mmio": 11,
}


def guid_bytes(text):
    """The 16 bytes of a GUID in EFI_GUID order (the first three fields little-endian)."""
    return uuid.UUID(text).bytes_le


# Tables the UEFI side publishes for the kernel.
CPU_STATE_GUID = guid_bytes("ef79e4aa-3c3d-4989-b902-07a943e550d2")
RESERVATION_GUID = guid_bytes("888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2")
DISPLAY_GUID = guid_bytes("e03fc20a-85dc-406e-b90e-4ab502371d95")
SEED_GUID = guid_bytes("1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b")
TPM_LOG_GUID = guid_bytes("b7799cb0-eca2-4943-9667-1fae07b747fa")


@dataclasses.dataclass
class Descriptor:
    type: str
    phys: int
    pages: int
    runtime: bool = False
    virt: int = 0

    @property
    def end(self):
        return self.phys + self.pages * PAGE

    def pack(self, desc_size=48):
        attr = 0xF | (EFI_MEMORY_RUNTIME if self.runtime else 0)
        data = struct.pack("<IIQQQQ", MEMORY_TYPES[self.type], 0, self.phys, self.virt,
                           self.pages, attr)
        return data + bytes(desc_size - len(data))


def runtime_virtual_addresses(descriptors, base=RUNTIME_VIRTUAL_BASE):
    """VirtualStart of each runtime descriptor, in map order: a region's 64 KiB granule is
    placed at the next 64 KiB boundary, or at the next 2 MiB boundary for a region of at
    least 2 MiB that starts on one."""
    cursor, out = base, []
    for d in descriptors:
        if not d.runtime:
            continue
        granule = d.phys & ~0xFFFF
        span = d.pages * PAGE + (d.phys - granule)
        align = 0x200000 if d.phys % 0x200000 == 0 and span >= 0x200000 else 0x10000
        cursor = (cursor + align - 1) & ~(align - 1)
        out.append(cursor + d.phys - granule)
        cursor += span
    return out


def map_virtual(descriptors):
    """Gives each runtime descriptor the virtual address the runtime map hands it."""
    runtime = [d for d in descriptors if d.runtime]
    for d, virt in zip(runtime, runtime_virtual_addresses(descriptors)):
        d.virt = virt


def to_virtual(descriptors, addr):
    for d in descriptors:
        if d.runtime and d.phys <= addr < d.end:
            return d.virt + addr - d.phys
    return addr


def system_table(table_count, config_table, runtime_services, revision=0x20046):
    """A 32-bit EFI_SYSTEM_TABLE with the fields the kernel reads."""
    header = struct.pack("<QIIII", SYSTEM_TABLE_SIGNATURE, revision, 72, 0, 0)
    # FirmwareVendor to StdErr (8 words), RuntimeServices, BootServices, the table count and
    # ConfigurationTable.
    fields = [0] * 8 + [runtime_services, 0, table_count, config_table]
    return header + struct.pack("<12I", *fields)


def config_table(entries):
    """EFI_CONFIGURATION_TABLE entries: (guid bytes, 32-bit table address)."""
    return b"".join(guid + struct.pack("<I", addr) for guid, addr in entries)


def cpu_state(entry_cpsr, entry_sctlr, exit_cpsr, exit_sctlr):
    return struct.pack("<4I", entry_cpsr, entry_sctlr, exit_cpsr, exit_sctlr)


def display_info(width, height, fb_base=0x10000000):
    """The display table of a 32-bit blue-green-red mode."""
    t = bytearray(64)
    t[0x0F] = 0x70
    struct.pack_into("<HHH", t, 0x12, width, height, 32)
    line = width * 4
    struct.pack_into("<II", t, 0x18, fb_base, line * height)
    struct.pack_into("<H8B", t, 0x24, line, 8, 16, 8, 8, 8, 0, 8, 24)
    struct.pack_into("<H", t, 0x32, 1)
    struct.pack_into("<I", t, 0x36, 1)
    return bytes(t)


def seed_table(seed):
    return struct.pack("<I", len(seed)) + seed


def spec_id_event():
    """A TCG_PCR_EVENT carrying the Spec ID header of a crypto-agile log (SHA-256 only)."""
    data = b"Spec ID Event03\0" + struct.pack("<IBBBBI", 0, 0, 2, 0, 2, 1) + \
        struct.pack("<HH", 0x000B, 32) + b"\0"
    return struct.pack("<II", 0, 3) + bytes(20) + struct.pack("<I", len(data)) + data


def tpm_log_table(log, log_format=2, final_events_len=0):
    return struct.pack("<IIB", len(log), final_events_len, log_format) + log + bytes(3)
