#!/usr/bin/env python3
"""Boots the cache-layer test program under qemu-system-arm (-M virt) and judges its output.

The program prints its checks to the UART and ends QEMU through semihosting with its exit
status; started in HYP mode (--virtualization) it also records the layer's CP15 accesses. The run passes when QEMU exits with status 0, the verdict line "cache-test: PASS"
was printed and no line starts with "FAIL". QEMU is always killed, on a time-out too.
"""
import argparse
import subprocess
import sys
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--cpu", required=True)
    parser.add_argument("--memory", default="1024", help="RAM in MiB")
    parser.add_argument("--arg", default="", help="semihosting command line for the program")
    parser.add_argument("--virtualization", action="store_true",
                        help="start in HYP mode, so the program records the layer's accesses")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds")
    parser.add_argument("--log", help="file that receives QEMU's whole output")
    parser.add_argument("binary")
    args = parser.parse_args()

    semihosting = "enable=on,target=native"
    if args.arg:
        semihosting += ",arg=" + args.arg
    command = [
        args.qemu, "-M", "virt,virtualization=on" if args.virtualization else "virt", "-cpu", args.cpu, "-m", args.memory,
        "-kernel", args.binary,
        "-display", "none", "-serial", "stdio", "-monitor", "none", "-nic", "none",
        "-no-reboot", "-semihosting-config", semihosting,
    ]
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    timed_out = False
    try:
        output, _ = process.communicate(timeout=args.timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        process.kill()
        output, _ = process.communicate()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    elapsed = time.monotonic() - started

    text = output.decode("utf-8", errors="replace")
    if args.log:
        with open(args.log, "w", encoding="utf-8") as log:
            log.write(" ".join(command) + "\n" + text)
    sys.stdout.write(text)

    lines = text.splitlines()
    problems = []
    if timed_out:
        problems.append("time-out after %.0f s" % args.timeout)
    elif process.returncode != 0:
        problems.append("QEMU exit status %d" % process.returncode)
    if "cache-test: PASS" not in lines:
        problems.append('no "cache-test: PASS" line')
    failed = [line for line in lines if line.startswith("FAIL")]
    if failed:
        problems.append("%d failed checks" % len(failed))
    if args.virtualization and "case: recorded sequences" not in lines:
        problems.append("the recorded sequences did not run")
    if args.arg == "high" and not any(line.startswith("case: layer running at 0xFFF") for line in lines):
        problems.append("the cases that need RAM up to 4 GiB did not run")

    if problems:
        print("run_cache_test: FAILED (%s) after %.1f s" % ("; ".join(problems), elapsed))
        return 1
    print("run_cache_test: passed in %.1f s" % elapsed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
