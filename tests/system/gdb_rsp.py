"""A small client of the GDB remote serial protocol, for QEMU's gdbstub (-gdb ... -S).

Enough to stop a guest at an address and look at it: breakpoints, continue, step, interrupt,
registers and memory. Registers of the 32-bit ARM target are numbered as GDB numbers them for
QEMU: 0-15 are r0-r15 (13 sp, 14 lr, 15 pc), 25 is cpsr.

    with GdbClient("/tmp/case/gdb.sock") as gdb:
        gdb.set_breakpoint(0x40010000)
        gdb.cont()
        r1 = gdb.read_register(1)
"""

import socket
import time

REG_SP = 13
REG_LR = 14
REG_PC = 15
REG_CPSR = 25

SIGTRAP = 5


class GdbError(Exception):
    pass


class StopReply:
    """A stop reply: kind 'T'/'S' (stopped with a signal), 'W' (exited), 'X' (killed)."""

    def __init__(self, packet):
        self.packet = packet
        self.kind = packet[:1]
        self.value = int(packet[1:3], 16) if len(packet) >= 3 else None

    @property
    def exited(self):
        return self.kind in ("W", "X")

    def __repr__(self):
        return f"StopReply({self.packet!r})"


def _checksum(data):
    return sum(data.encode("latin-1")) & 0xFF


class GdbClient:
    def __init__(self, address, timeout=10.0, connect_timeout=5.0):
        """address: a unix socket path, or (host, port) for TCP."""
        self.timeout = timeout
        self._buf = b""
        deadline = time.monotonic() + connect_timeout
        while True:
            try:
                if isinstance(address, str):
                    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                else:
                    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                sock.settimeout(timeout)
                sock.connect(address)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.sock = sock

    # Transport -------------------------------------------------------------------------

    def _read_byte(self, timeout):
        if not self._buf:
            self.sock.settimeout(timeout)
            chunk = self.sock.recv(4096)
            if not chunk:
                raise GdbError("connection closed by the stub")
            self._buf = chunk
        b, self._buf = self._buf[:1], self._buf[1:]
        return b

    def _send_packet(self, data):
        frame = f"${data}#{_checksum(data):02x}".encode("latin-1")
        for _ in range(3):
            self.sock.sendall(frame)
            ack = self._read_byte(self.timeout)
            if ack == b"+":
                return
            if ack != b"-":
                # A packet arrived unasked; keep it for the reader.
                self._buf = ack + self._buf
                return
        raise GdbError(f"stub refused packet {data!r}")

    def _recv_packet(self, timeout=None):
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while True:
            b = self._read_byte(max(0.01, deadline - time.monotonic()))
            if b == b"$":
                break
        body = bytearray()
        while True:
            b = self._read_byte(max(0.01, deadline - time.monotonic()))
            if b == b"#":
                break
            body += b
        cs = self._read_byte(timeout) + self._read_byte(timeout)
        data = body.decode("latin-1")
        if int(cs, 16) != _checksum(data):
            self.sock.sendall(b"-")
            return self._recv_packet(timeout)
        try:
            self.sock.sendall(b"+")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the stub sends its exit packet and closes at once
        # Run-length encoding: "X*n" repeats X (ord(n) - 29) more times.
        out, i = [], 0
        while i < len(data):
            if data[i] == "*" and out:
                out.append(out[-1] * (ord(data[i + 1]) - 29))
                i += 2
            else:
                out.append(data[i])
                i += 1
        return "".join(out)

    def command(self, data, timeout=None):
        self._send_packet(data)
        reply = self._recv_packet(timeout)
        if reply.startswith("E") and len(reply) == 3:
            raise GdbError(f"{data!r}: stub error {reply}")
        return reply

    # Execution -------------------------------------------------------------------------

    def halt_reason(self):
        return StopReply(self.command("?"))

    def cont(self, timeout=None):
        """Continues and waits for the next stop (or the guest's exit)."""
        return StopReply(self.command("c", timeout))

    def resume(self):
        """Continues without waiting; the next stop comes from wait_stop() or interrupt()."""
        self._send_packet("c")

    def wait_stop(self, timeout=None):
        return StopReply(self._recv_packet(timeout))

    def step(self):
        return StopReply(self.command("s"))

    def interrupt(self, timeout=None):
        self.sock.sendall(b"\x03")
        return StopReply(self._recv_packet(timeout))

    def set_breakpoint(self, addr, hardware=False):
        reply = self.command(f"Z{1 if hardware else 0},{addr:x},4")
        if reply != "OK":
            raise GdbError(f"breakpoint at 0x{addr:x} refused: {reply!r}")

    def remove_breakpoint(self, addr, hardware=False):
        self.command(f"z{1 if hardware else 0},{addr:x},4")

    def step_off_breakpoint(self, addr):
        """Steps the instruction at addr, where the guest stopped at a breakpoint, and sets the
        breakpoint again: QEMU stops again at a breakpoint it resumes on."""
        self.remove_breakpoint(addr)
        self.step()
        self.set_breakpoint(addr)

    # State -----------------------------------------------------------------------------

    # QEMU answers 'p' and 'P' only to a client that has read its target description, so
    # registers go through 'g' and 'G': r0-r15 (4 bytes each), eight legacy FPA registers
    # (12 bytes each), the FPA status word, then cpsr.
    _G_OFFSETS = {**{i: 4 * i for i in range(16)}, REG_CPSR: 64 + 8 * 12 + 4}

    def _read_g(self):
        return bytearray(bytes.fromhex(self.command("g")))

    def read_register(self, number):
        off = self._G_OFFSETS[number]
        return int.from_bytes(self._read_g()[off:off + 4], "little")

    def write_register(self, number, value):
        data = self._read_g()
        off = self._G_OFFSETS[number]
        data[off:off + 4] = (value & 0xFFFFFFFF).to_bytes(4, "little")
        if self.command(f"G{data.hex()}") != "OK":
            raise GdbError(f"cannot write register {number}")

    def read_registers(self):
        """r0-r15 and cpsr as a dict ('r0'..'r15', 'sp', 'lr', 'pc', 'cpsr')."""
        data = self._read_g()
        regs = {}
        for number, off in self._G_OFFSETS.items():
            name = "cpsr" if number == REG_CPSR else f"r{number}"
            regs[name] = int.from_bytes(data[off:off + 4], "little")
        regs["sp"], regs["lr"], regs["pc"] = regs["r13"], regs["r14"], regs["r15"]
        return regs

    def read_memory(self, addr, length):
        out = bytearray()
        while length > 0:
            n = min(length, 1024)
            out += bytes.fromhex(self.command(f"m{addr:x},{n:x}"))
            addr += n
            length -= n
        return bytes(out)

    def read_word(self, addr):
        return int.from_bytes(self.read_memory(addr, 4), "little")

    def write_memory(self, addr, data):
        data = bytes(data)
        for off in range(0, len(data), 1024):  # the stub's packet buffer is a few KiB
            chunk = data[off:off + 1024]
            if self.command(f"M{addr + off:x},{len(chunk):x}:{chunk.hex()}") != "OK":
                raise GdbError(f"cannot write memory at 0x{addr + off:x}")

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
