"""Boots an image under QEMU and reads the probe kernel's report.

Roads:
  'qemu'   QEMU's own loader (-kernel FILE): a raw image goes to RAM base + 0x10000 and is
           entered with r0 = 0, r1 = 0xffffffff, r2 = QEMU's device tree.
  'uboot'  U-Boot (qemu_arm build) as the boot loader: the image comes through fw_cfg, the
           environment from pflash unit 1 (bootdelay=0, qfw load, bootz at kernel_addr_r with
           U-Boot's device tree); r1 = 0 unless machid is set.
  'bare'   no loader: QEMU's generic loader puts the image at load_addr and starts the
           processor there, in SVC mode with registers at their reset values (a debugger
           sets what a test needs).
  'uefi'   real UEFI firmware starts the image as an EFI application, as the UefiSetup given
           as uefi= describes (uefi_firmware.py).
All with -M virt (entered in SVC) or -M virt,virtualization=on (entered in HYP).

Every run has a hard time-out and its QEMU process group is always killed at the end. Each
case keeps a log (command, environment, serial output, QEMU's messages, result) under the
log directory: $ORVIK_SYSTEM_LOG_DIR, else build/system-logs.

    result = boot(image, road="uboot", hyp=True, case_name="uboot-hyp")
    result = boot(image, insncount=True)                   # result.insns
    result.passed, result.report["r1"], result.failure_reason()

    with start(image, gdb=True, case_name="gdb") as run:    # QEMU waits (-S) for the client
        run.gdb.set_breakpoint(0x40010000)
        run.gdb.cont()
        result = run.finish()
"""

import dataclasses
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import uefi_firmware
from gdb_rsp import GdbClient
from make_probe import Expectations

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

QEMU = os.environ.get("ORVIK_QEMU", "qemu-system-arm")
UBOOT_BIN = os.environ.get("ORVIK_UBOOT_BIN", "/usr/lib/u-boot/qemu_arm/u-boot.bin")

RAM_BASE = 0x40000000
QEMU_KERNEL_ADDR = RAM_BASE + 0x10000   # where QEMU's loader puts a raw image
DEFAULT_KERNEL_ADDR_R = 0x40400000
DEFAULT_RAMDISK_ADDR_R = 0x44000000
NO_MACHINE_NUMBER = 0xFFFFFFFF
UBOOT_ENV_SIZE = 0x40000
PFLASH_SIZE = 64 << 20

ROADS = ("qemu", "uboot")          # the boot-loader roads
ALL_ROADS = ROADS + ("bare", "uefi")
CPUS = ("cortex-a15", "cortex-a7")

# Boot-loader messages that end a run as failed whatever else happens.
FATAL_MARKERS = ("BOOTZ-FAILED", "Bad Linux ARM zImage magic", "Bad magic", "data abort",
                 "undefined instruction", "prefetch abort", "Wrong Image")


def build_dir():
    return os.environ.get("ORVIK_BUILD_DIR", os.path.join(REPO, "build"))


def log_dir():
    return os.environ.get("ORVIK_SYSTEM_LOG_DIR", os.path.join(build_dir(), "system-logs"))


def probe_bin():
    return os.environ.get("ORVIK_PROBE_BIN",
                          os.path.join(build_dir(), "target-build", "tests", "probe", "probe.bin"))


def insncount_plugin():
    return os.environ.get("ORVIK_INSNCOUNT_PLUGIN",
                          os.path.join(build_dir(), "tools", "insncount", "libinsncount.so"))


def entry_address(road, kernel_addr_r=DEFAULT_KERNEL_ADDR_R):
    """Where a loader enters an image that it was given directly."""
    return QEMU_KERNEL_ADDR if road == "qemu" else kernel_addr_r


def loader_r1(road, machid=None):
    if road == "qemu":
        return NO_MACHINE_NUMBER
    return 0 if machid is None else machid


def handover_expectations(road, hyp=False, machid=None, entry=None, **extra):
    """The hand-over a boot loader gives a kernel it starts directly: r0 = 0, r1 = the loader's
    machine number, r2 a valid device tree, SVC (HYP with virtualization=on) with IRQ and FIQ
    masked, MMU and data cache off; entry at the given address when one is given."""
    fields = dict(mode="hyp" if hyp else "svc", r0=0, r1=loader_r1(road, machid), r2="dtb",
                  mmu_off=True, dcache_off=True, irq_fiq_masked=True, entry=entry)
    fields.update(extra)
    return Expectations(**fields)


# Report parsing --------------------------------------------------------------------------

_CHECK = re.compile(r"^check (\S+) FAIL expected (.*) got (.*)$")


@dataclasses.dataclass
class FailedCheck:
    name: str
    expected: str
    got: str


def parse_report(serial_text):
    """(report, checks, probe lines). 'probe: KEY=VALUE A=B ...' gives report[KEY] = VALUE and
    report['KEY.A'] = B; a bare word gives report[word] = ''; check lines go to checks."""
    report, checks, lines = {}, [], []
    for raw in serial_text.splitlines():
        line = raw.strip("\r\x00 ")
        idx = line.find("probe: ")
        if idx < 0:
            continue
        body = line[idx + len("probe: "):]
        lines.append(body)
        m = _CHECK.match(body)
        if m:
            checks.append(FailedCheck(*m.groups()))
            continue
        tokens = body.split()
        if not tokens:
            continue
        key, _, value = tokens[0].partition("=")
        report[key] = value
        for token in tokens[1:]:
            sub, _, subvalue = token.partition("=")
            report[f"{key}.{sub}"] = subvalue
    return report, checks, lines


def report_int(report, key):
    value = report.get(key)
    return None if value in (None, "") else int(value, 0)


@dataclasses.dataclass
class BootResult:
    case_name: str
    exit_code: int | None          # QEMU's exit status (the probe's code); None when killed
    timed_out: bool
    report: dict
    checks: list
    lines: list                    # the probe's report lines, without "probe: "
    serial: str                    # everything on the UART (the boot loader's output too)
    log_path: str
    insns: int | None              # guest instructions, with insncount=True
    seconds: float                 # wall time of the QEMU run
    command: list
    road: str = "qemu"
    window: int | None = None      # guest instructions in insncount_window=(start, stop)

    @property
    def stub_messages(self):
        """The UEFI side's console messages (uefi road), without their prefix."""
        return uefi_firmware.stub_messages(self.serial)

    @property
    def verdict(self):
        return self.report.get("verdict")

    @property
    def passed(self):
        return self.failure_reason() is None

    def fatal_marker(self):
        markers = FATAL_MARKERS + (uefi_firmware.FATAL_MARKERS if self.road == "uefi" else ())
        for marker in markers:
            for line in self.serial.splitlines():
                if marker in line and not line.lstrip().startswith("probe: "):
                    return line.strip()
        return None

    def digest_seconds(self):
        ticks = report_int(self.report, "digest.ticks")
        hz = report_int(self.report, "timer_hz")
        return ticks / hz if ticks is not None and hz else None

    def failure_reason(self):
        """None for a clean pass; otherwise one line saying why the run failed."""
        last = self.serial.strip().splitlines()[-1:] or ["<no output>"]
        if self.timed_out:
            return f"timed out after {self.seconds:.1f} s; last output: {last[0]!r}"
        marker = self.fatal_marker()
        if marker:
            return f"boot loader failed: {marker!r}"
        if self.verdict is None:
            return f"no verdict from the probe (exit code {self.exit_code}); last output: {last[0]!r}"
        if self.verdict != "PASS" or self.checks:
            failed = "; ".join(f"{c.name}: expected {c.expected} got {c.got}" for c in self.checks)
            return f"probe verdict {self.verdict} (exit code {self.exit_code}): {failed}"
        if self.exit_code is None:
            return "QEMU was killed before the probe's exit"
        if self.exit_code != 0:
            return f"probe passed but QEMU exited with {self.exit_code}"
        return None


# Running QEMU ----------------------------------------------------------------------------

def _safe_name(name):
    return re.sub(r"[^A-Za-z0-9_.-]+", "_", name)


def write_uboot_flash(path, env):
    """A 64 MiB pflash image whose first 256 KiB hold the U-Boot environment."""
    work = os.path.dirname(path)
    txt = os.path.join(work, "uboot-env.txt")
    binary = os.path.join(work, "uboot-env.bin")
    with open(txt, "w", encoding="ascii") as f:
        for key, value in env.items():
            f.write(f"{key}={value}\n")
    subprocess.run(["mkenvimage", "-s", hex(UBOOT_ENV_SIZE), "-o", binary, txt], check=True,
                   stdout=subprocess.DEVNULL)
    with open(binary, "rb") as f:
        env_bytes = f.read()
    with open(path, "wb") as f:
        f.write(env_bytes)
        f.truncate(PFLASH_SIZE)


def uboot_env(kernel_addr_r=DEFAULT_KERNEL_ADDR_R, machid=None):
    env = {
        "bootdelay": "0",
        "kernel_addr_r": hex(kernel_addr_r),
        "ramdisk_addr_r": hex(DEFAULT_RAMDISK_ADDR_R),
        "bootcmd": ("qfw load ${kernel_addr_r} ${ramdisk_addr_r}; "
                    "bootz ${kernel_addr_r} - ${fdtcontroladdr}; echo BOOTZ-FAILED; poweroff"),
    }
    if machid is not None:
        env["machid"] = hex(machid)
    return env


class BootRun:
    """One QEMU run. Use through start() / boot(); always ends its QEMU."""

    def __init__(self, image, road="qemu", cpu="cortex-a15", hyp=False, machid=None,
                 kernel_addr_r=DEFAULT_KERNEL_ADDR_R, mem_mb=1024, timeout=10.0,
                 extra_qemu_args=(), case_name=None, insncount=False, insncount_range=None,
                 gdb=False, keep_work=False, load_addr=None, uefi=None, insncount_window=None):
        if road not in ALL_ROADS:
            raise ValueError(f"road must be one of {ALL_ROADS}")
        if (road == "uefi") != (uefi is not None):
            raise ValueError("the uefi road takes a UefiSetup (uefi=), and only it")
        self.image = os.path.abspath(image)
        self.road, self.cpu, self.hyp = road, cpu, hyp
        self.timeout = timeout
        self.case_name = _safe_name(case_name or f"{road}-{cpu}-{'hyp' if hyp else 'svc'}")
        # Short: the GDB socket lives here, and a unix socket path has at most 107 bytes.
        self.work = tempfile.mkdtemp(prefix=f"orvik-{self.case_name[:32]}-")
        self.keep_work = keep_work
        self.serial_path = os.path.join(self.work, "serial.txt")
        self.stderr_path = os.path.join(self.work, "qemu-stderr.txt")
        self.plugin_log = os.path.join(self.work, "plugin.txt") if insncount else None
        self.gdb_socket = os.path.join(self.work, "gdb.sock") if gdb else None
        self.env = None
        self.firmware = None
        self.serial_socket = None

        machine = "virt,virtualization=on" if hyp else "virt"
        cmd = [QEMU, "-M", machine, "-cpu", cpu, "-m", str(mem_mb),
               "-display", "none", "-monitor", "none", "-nic", "none", "-no-reboot",
               "-semihosting-config", "enable=on,target=native"]
        if road in ROADS:
            cmd += ["-kernel", self.image]
        elif road == "bare":
            cmd += ["-device", f"loader,file={self.image},addr={load_addr:#x},cpu-num=0"]
        else:
            self.firmware = uefi_firmware.prepare(self.work, self.image, uefi, UBOOT_BIN,
                                                  write_uboot_flash)
            cmd += self.firmware.args
        if self.firmware and self.firmware.serial_replies:
            # Answers need a way in: a socket (connected only to answer), the output also
            # logged to the file.
            self.serial_socket = os.path.join(self.work, "serial.sock")
            cmd += ["-chardev", f"socket,id=serial0,path={self.serial_socket},server=on,"
                    f"wait=off,logfile={self.serial_path}", "-serial", "chardev:serial0"]
        else:
            cmd += ["-serial", f"file:{self.serial_path}"]
        if road == "uboot":
            self.env = uboot_env(kernel_addr_r, machid)
            flash = os.path.join(self.work, "flash1.img")
            write_uboot_flash(flash, self.env)
            cmd += ["-bios", UBOOT_BIN,
                    "-drive", f"if=pflash,unit=1,format=raw,file={flash},readonly=on"]
        if insncount:
            plugin = insncount_plugin()
            if not os.path.exists(plugin):
                raise FileNotFoundError(f"instruction-count plugin not built: {plugin}")
            spec = plugin
            if insncount_range:
                spec += f",lo={insncount_range[0]:#x},hi={insncount_range[1]:#x}"
            if insncount_window:
                spec += f",start={insncount_window[0]:#x},stop={insncount_window[1]:#x}"
            cmd += ["-plugin", spec, "-d", "plugin", "-D", self.plugin_log]
        if gdb:
            cmd += ["-gdb", f"unix:{self.gdb_socket},server=on,wait=off", "-S"]
        cmd += list(extra_qemu_args)
        self.command = cmd
        self.proc = None
        self.gdb = None
        self._timer = None
        self._timed_out = threading.Event()
        self._t0 = None
        self.result = None

    def start(self):
        self._t0 = time.monotonic()
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(self.command, stdin=subprocess.DEVNULL,
                                         stdout=err, stderr=subprocess.STDOUT,
                                         start_new_session=True, cwd=self.work)
        self._timer = threading.Timer(self.timeout, self._on_timeout)
        self._timer.daemon = True
        self._timer.start()
        if self.serial_socket:
            threading.Thread(target=self._answer_serial, daemon=True).start()
        if self.gdb_socket:
            try:
                self.gdb = GdbClient(self.gdb_socket, timeout=self.timeout)
            except Exception:
                self.kill()
                raise
        return self

    def wait_for_serial(self, text, timeout=5.0):
        """Waits until the serial output holds text; False when QEMU ended or time ran out."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in _read_text(self.serial_path):
                return True
            if self.proc.poll() is not None:
                return text in _read_text(self.serial_path)
            time.sleep(0.01)
        return False

    def _answer_serial(self):
        """Sends each answer once its text has appeared on the serial line."""
        pending = list(self.firmware.serial_replies)
        while pending and self.proc.poll() is None:
            text = _read_text(self.serial_path)
            for reply in [r for r in pending if r[0] in text]:
                pending.remove(reply)
                try:
                    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
                        sock.connect(self.serial_socket)
                        sock.sendall(reply[1])
                        time.sleep(0.05)  # QEMU reads it before the connection goes
                except OSError:
                    return
            time.sleep(0.02)

    def _on_timeout(self):
        if self.proc and self.proc.poll() is None:
            self._timed_out.set()
            self.kill()

    def kill(self):
        if self.firmware:
            self.firmware.stop()
        if self.proc is None:
            return
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass

    def finish(self):
        """Waits for QEMU's end (at most the time-out), kills it in every case, writes the log."""
        if self.result is not None:
            return self.result
        try:
            remaining = self.timeout - (time.monotonic() - self._t0)
            self.proc.wait(timeout=max(0.0, remaining) + 1.0)
        except subprocess.TimeoutExpired:
            self._timed_out.set()
        finally:
            self._timer.cancel()
            self.kill()
            self.proc.wait()
            if self.gdb:
                self.gdb.close()
        seconds = time.monotonic() - self._t0
        timed_out = self._timed_out.is_set()
        exit_code = None if timed_out or self.proc.returncode < 0 else self.proc.returncode

        serial = _read_text(self.serial_path)
        report, checks, lines = parse_report(serial)
        insns = window = None
        if self.plugin_log:
            m = re.search(r"insns: (\d+)", _read_text(self.plugin_log))
            insns = int(m.group(1)) if m else None
            m = re.search(r"window: (\d+)", _read_text(self.plugin_log))
            window = int(m.group(1)) if m else None
        log_path = os.path.join(log_dir(), f"{self.case_name}.log")
        self.result = BootResult(self.case_name, exit_code, timed_out, report, checks, lines,
                                 serial, log_path, insns, seconds, self.command, self.road,
                                 window)
        self._write_log()
        if not self.keep_work:
            shutil.rmtree(self.work, ignore_errors=True)
        return self.result

    def _write_log(self):
        r = self.result
        os.makedirs(log_dir(), exist_ok=True)
        with open(r.log_path, "w", encoding="utf-8") as f:
            f.write(f"case: {r.case_name}\n")
            f.write(f"image: {self.image} ({os.path.getsize(self.image)} bytes)\n")
            f.write(f"command: {shlex.join(self.command)}\n")
            if self.firmware:
                for line in self.firmware.description:
                    f.write(f"{line}\n")
            if self.env:
                f.write("u-boot environment:\n")
                for key, value in self.env.items():
                    f.write(f"    {key}={value}\n")
            f.write(f"time-out: {self.timeout:.1f} s\n")
            f.write(f"wall seconds: {r.seconds:.3f}\n")
            f.write(f"timed out: {r.timed_out}\n")
            f.write(f"exit code: {r.exit_code}\n")
            if r.insns is not None:
                f.write(f"insns: {r.insns}\n")
            digest_s = r.digest_seconds()
            if digest_s is not None:
                f.write(f"digest seconds: {digest_s:.3f} "
                        f"({r.report.get('digest.bytes')} bytes)\n")
            f.write(f"result: {r.failure_reason() or 'PASS'}\n")
            f.write("---- serial ----\n")
            f.write(r.serial)
            f.write("\n---- qemu ----\n")
            f.write(_read_text(self.stderr_path))
            if self.plugin_log:
                f.write("---- plugin ----\n")
                f.write(_read_text(self.plugin_log))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.finish()


def _read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return ""


def start(image, **kwargs):
    """Starts QEMU and returns the running BootRun (a context manager); with gdb=True the
    guest waits for the client at run.gdb."""
    run = BootRun(image, **kwargs)
    return run.start()


def boot(image, **kwargs):
    """Boots the image to its end (or the time-out) and returns the BootResult."""
    with start(image, **kwargs) as run:
        return run.finish()


def boot_stopping_at(image, address, at_stop, **kwargs):
    """Boots the image under the debugger, calls at_stop(gdb) when the guest first reaches
    address (to read or change the guest there), then lets the boot run to its end and returns
    the BootResult."""
    with start(image, gdb=True, **kwargs) as run:
        gdb = run.gdb
        gdb.set_breakpoint(address)
        gdb.cont()
        at_stop(gdb)
        gdb.remove_breakpoint(address)
        gdb.resume()
        return run.finish()
