"""The probe's UEFI checks against a hand-made hand-over: a device tree with the UEFI road's
/chosen, a system table whose configuration tables sit in a runtime region (reached through
its virtual address, as after SetVirtualAddressMap), the tables for the kernel, an initrd
and a final memory map, loaded into RAM by QEMU's generic loader beside the probe. A
debugger sets r0-r2 at the probe's first instruction. The coherent hand-over passes; each
fault of a table of faults fails with the check that names it.
"""

import dataclasses
import os
import struct
import subprocess
import unittest

import harness
import uefi_records as R
from make_probe import Expectations, build_image
from system_case import SystemCase

ENTRY = 0x40208000          # 0x8000 above a 2 MiB boundary
TREE = 0x48100000
MAP = 0x48180000
TABLES = 0x481C0000         # processor state, then the reservation
RUNTIME_DATA = 0x48200000   # system table, configuration tables, display
ACPI = 0x48210000           # seed, TPM log
INITRD = 0x48300000
BOOTARGS = "console=ttyAMA0 root=/dev/vda quiet"
INITRD_BYTES = bytes(range(256)) * 37
SEED = bytes((i * 7 + 1) & 0xFF for i in range(32))
DESC_SIZE = 48


def descriptors():
    """The final map: the kernel region, the records' regions, runtime regions of both
    alignments, free memory around them."""
    return [
        R.Descriptor("mmio", 0x04000000, 0x4000, runtime=True),
        R.Descriptor("boot_data", 0x40000000, 0x200),
        R.Descriptor("loader_data", 0x40200000, 0x2003),
        R.Descriptor("conventional", 0x42203000, (TREE - 0x42203000) // R.PAGE),
        R.Descriptor("loader_data", TREE, 0x100),
        R.Descriptor("runtime_data", RUNTIME_DATA, 0x10, runtime=True),
        R.Descriptor("acpi_reclaim", ACPI, 0x10),
        R.Descriptor("conventional", 0x48220000, (INITRD - 0x48220000) // R.PAGE),
        R.Descriptor("loader_data", INITRD, 0x10),
        R.Descriptor("conventional", 0x48310000, (0x7F000000 - 0x48310000) // R.PAGE),
        R.Descriptor("runtime_code", 0x7F001000, 0x3, runtime=True),
        R.Descriptor("conventional", 0x7F004000, (0x80000000 - 0x7F004000) // R.PAGE),
    ]


@dataclasses.dataclass
class Handover:
    """Everything the fixture puts into memory; a fault changes one piece."""
    descs: list = dataclasses.field(default_factory=descriptors)
    chosen: dict = dataclasses.field(default_factory=dict)   # property -> dts value text
    bootargs: str | None = BOOTARGS
    initrd: bytes | None = INITRD_BYTES
    cpu_state: tuple = (0x600001d3, 0x00c5187d, 0x600001d3, 0x00c5187d)
    reservation: bytes = bytes(16)
    display: bytes | None = dataclasses.field(default_factory=lambda: R.display_info(800, 600))
    seed: bytes | None = SEED
    tpm_log: bytes | None = dataclasses.field(default_factory=lambda: R.tpm_log_table(
        R.spec_id_event()))
    signature_ok: bool = True
    extra_nodes: str = "    marker@0 { reg = <0 0>; };\n"
    virt_adjust: int = 0        # added to the last runtime descriptor's VirtualStart

    def tables(self):
        """(guid, physical address, bytes) of each table published for the kernel."""
        out = [(R.CPU_STATE_GUID, TABLES, R.cpu_state(*self.cpu_state)),
               (R.RESERVATION_GUID, TABLES + 0x100, self.reservation)]
        if self.display is not None:
            out.append((R.DISPLAY_GUID, RUNTIME_DATA + 0x800, self.display))
        if self.seed is not None:
            out.append((R.SEED_GUID, ACPI, R.seed_table(self.seed)))
        if self.tpm_log is not None:
            out.append((R.TPM_LOG_GUID, ACPI + 0x1000, self.tpm_log))
        return out

    def blobs(self, work):
        """{address: bytes} of every record, the tree compiled by dtc."""
        R.map_virtual(self.descs)
        [d for d in self.descs if d.runtime][-1].virt += self.virt_adjust
        tables = self.tables()
        config = R.config_table([(guid, addr) for guid, addr, _ in tables])
        systab = bytearray(R.system_table(len(tables), R.to_virtual(self.descs, RUNTIME_DATA + 0x100),
                                          R.to_virtual(self.descs, RUNTIME_DATA + 0x400)))
        if not self.signature_ok:
            systab[0] ^= 0xFF
        memory_map = b"".join(d.pack(DESC_SIZE) for d in self.descs)
        blobs = {RUNTIME_DATA: bytes(systab), RUNTIME_DATA + 0x100: config, MAP: memory_map}
        for _, addr, data in tables:
            blobs[addr] = data
        if self.initrd is not None:
            blobs[INITRD] = self.initrd
        blobs[TREE] = self.tree(work, len(memory_map))
        return blobs

    def tree(self, work, map_size):
        props = {
            "orvik,uefi-system-table": f"/bits/ 64 <{RUNTIME_DATA:#x}>",
            "orvik,uefi-mmap-start": f"/bits/ 64 <{MAP:#x}>",
            "orvik,uefi-mmap-size": f"<{map_size:#x}>",
            "orvik,uefi-mmap-desc-size": f"<{DESC_SIZE}>",
            "orvik,uefi-mmap-desc-ver": "<1>",
        }
        if self.bootargs is not None:
            props["bootargs"] = f'"{self.bootargs}"'
        if self.initrd is not None:
            props["orvik,initrd-start"] = f"/bits/ 64 <{INITRD:#x}>"
            props["orvik,initrd-end"] = f"/bits/ 64 <{INITRD + len(self.initrd):#x}>"
        props.update(self.chosen)
        chosen = "".join(f"        {k} = {v};\n" for k, v in props.items() if v is not None)
        dts = ("/dts-v1/;\n/ {\n    #address-cells = <2>;\n    #size-cells = <2>;\n"
               f"    chosen {{\n{chosen}    }};\n{self.extra_nodes}}};\n")
        src = os.path.join(work, "handover.dts")
        with open(src, "w") as f:
            f.write(dts)
        return subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", src], check=True,
                              stdout=subprocess.PIPE).stdout


def full_expectations(**changes):
    fields = dict(mode="svc", r0=0, r1=0xFFFFFFFF, r2="dtb", mmu_off=True, dcache_off=True,
                  uefi_chosen=True, bootargs=BOOTARGS, initrd=INITRD_BYTES, system_table=True,
                  firmware_mode="svc", exit_state=True, reservation=True, display=(800, 600),
                  seed=32, tpm_log=True, memory_map=True, kernel_region=True,
                  runtime_map="virtual", tree_node="/marker@0")
    fields.update(changes)
    return Expectations(**fields)


class ProbeUefiChecks(SystemCase):
    def run_handover(self, name, handover, expectations, load=ENTRY):
        image = self.make_image(f"uefi-{name}", data=build_image(self.probe, 0, expectations))
        loaders = []
        for addr, data in sorted(handover.blobs(self.work).items()):
            path = os.path.join(self.work, f"{name}-{addr:x}.bin")
            with open(path, "wb") as f:
                f.write(data)
            loaders += ["-device", f"loader,file={path},addr={addr:#x},force-raw=on"]

        def hand_over(gdb):
            for reg, value in ((0, 0), (1, 0xFFFFFFFF), (2, TREE)):
                gdb.write_register(reg, value)

        return harness.boot_stopping_at(image, load, hand_over, road="bare", load_addr=load,
                                        extra_qemu_args=loaders, case_name=self.case_name(name),
                                        timeout=10.0)

    def test_coherent_handover_passes(self):
        result = self.run_handover("ok", Handover(), full_expectations())
        self.assertBootPassed(result)
        r = result.report
        self.assertEqual(r["uefi_system_table"], "ok")
        self.assertEqual(r["uefi_system_table.rt_virtual"], "yes")
        self.assertEqual(r["runtime_map"], "virtual")
        self.assertEqual(r["runtime_map.regions"], "3")
        self.assertEqual(r["bootargs_text"], BOOTARGS.split()[0])
        owned = [line.split()[0] for line in result.lines if line.startswith("owned=")]
        self.assertEqual(owned, ["owned=" + n for n in (
            "probe", "tree", "memory_map", "initrd", "system_table", "config_tables",
            "cpu_state", "reservation", "display", "seed", "tpm_log")])

    def test_faults_fail_their_check(self):
        def placeholder(h):
            h.chosen["orvik,uefi-mmap-size"] = "<0xffffffff>"

        def tree_in_boot_data(h):
            h.descs[4].type = "boot_data"

        def probe_in_free_memory(h):
            h.descs[2].type = "conventional"

        def zero_exit_words(h):
            h.cpu_state = h.cpu_state[:2] + (0, 0)

        def masks_differ(h):
            h.cpu_state = h.cpu_state[:2] + (0x60000113, 0x00c5187d)

        cases = [
            # name, change of the hand-over, change of the expectations, failed check
            ("placeholder", placeholder, {}, "orvik,uefi-mmap-size"),
            ("no-system-table", lambda h: h.chosen.update({"orvik,uefi-system-table": None}),
             {}, "orvik,uefi-system-table"),
            ("bootargs", lambda h: setattr(h, "bootargs", BOOTARGS + "x"), {}, "bootargs_len"),
            ("bootargs-unwanted", lambda h: None, {"bootargs": ""}, "bootargs"),
            ("initrd-bytes", lambda h: setattr(h, "initrd", INITRD_BYTES[::-1]), {},
             "initrd_crc32"),
            ("initrd-unwanted", lambda h: None, {"initrd": False}, "initrd"),
            ("initrd-missing", lambda h: setattr(h, "initrd", None), {}, "initrd"),
            ("signature", lambda h: setattr(h, "signature_ok", False), {},
             "system_table_signature"),
            ("exit-words", zero_exit_words, {}, "cpu_state_exit_mode"),
            ("firmware-mode", lambda h: None, {"firmware_mode": "hyp"}, "cpu_state_entry_mode"),
            ("exit-masks", masks_differ, {}, "exit_state"),
            ("reservation", lambda h: setattr(h, "reservation", bytes(15) + b"\1"), {},
             "reservation"),
            ("display-missing", lambda h: setattr(h, "display", None), {}, "display"),
            ("display-size", lambda h: None, {"display": (1024, 768)}, "display_width"),
            ("display-unwanted", lambda h: None, {"display": False}, "display"),
            ("seed-zero", lambda h: setattr(h, "seed", bytes(32)), {}, "seed_bytes"),
            ("seed-length", lambda h: setattr(h, "seed", SEED + SEED), {}, "seed_len"),
            ("tpm-format", lambda h: setattr(h, "tpm_log", R.tpm_log_table(R.spec_id_event(), 1)),
             {}, "tpm_log_format"),
            ("tpm-header", lambda h: setattr(h, "tpm_log", R.tpm_log_table(bytes(80))), {},
             "tpm_log_header"),
            ("tpm-unwanted", lambda h: None, {"tpm_log": False}, "tpm_log"),
            ("virtual-start", lambda h: setattr(h, "virt_adjust", 0x10000), {},
             "runtime_virtual_start"),
            ("identity-wanted", lambda h: None, {"runtime_map": "identity"},
             "runtime_virtual_start"),
            ("tree-in-boot-data", tree_in_boot_data, {}, "owned_tree"),
            ("probe-in-free-memory", probe_in_free_memory, {}, "kernel_region"),
            ("node-missing", lambda h: setattr(h, "extra_nodes", ""), {}, "tree_node"),
        ]
        for name, change, expect_changes, check in cases:
            with self.subTest(fault=name):
                handover = Handover()
                change(handover)
                result = self.run_handover(name, handover, full_expectations(**expect_changes))
                self.assertBootFailed(result, 1, check)

    def test_entry_off_the_kernel_offset(self):
        # 0x10000 above the 2 MiB boundary, where no UEFI road puts a kernel.
        result = self.run_handover("offset", Handover(), full_expectations(), load=0x40210000)
        self.assertBootFailed(result, 1, "kernel_entry_offset")


if __name__ == "__main__":
    unittest.main()
