"""Common ground of the system tests: the built probe, images in a temporary directory,
boots with a case name per test (and so a log per case), assertions on the results."""

import os
import shutil
import tempfile
import unittest

import harness
from make_probe import Expectations, build_image, read_probe, write_image


class SystemCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        path = harness.probe_bin()
        if not os.path.exists(path):
            raise unittest.SkipTest(f"probe not built: {path}")
        cls.probe = read_probe(path)
        cls.work = tempfile.mkdtemp(prefix=f"orvik-{cls.__name__}-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def case_name(self, suffix=""):
        # e.g. "handover_qemu.QemuLoaderHandover.test_contract-cortex-a7-hyp"
        module = self.__class__.__module__.removeprefix("test_")
        name = f"{module}.{self.__class__.__name__}.{self._testMethodName}"
        return f"{name}-{suffix}" if suffix else name

    def make_image(self, name, expectations=None, filler_size=0, data=None):
        """Writes a sealed probe image (or the given bytes) and returns its path."""
        path = os.path.join(self.work, f"{name}.bin")
        if data is None:
            data = build_image(self.probe, filler_size, expectations or Expectations())
        write_image(data, path)
        return path

    def boot(self, image, suffix="", **kwargs):
        kwargs.setdefault("timeout", 10.0)
        return harness.boot(image, case_name=self.case_name(suffix), **kwargs)

    def assertBootPassed(self, result):
        reason = result.failure_reason()
        if reason:
            self.fail(f"{result.case_name}: {reason} (log: {result.log_path})")

    def assertBootFailed(self, result, exit_code, failed_check=None):
        """The probe ran to its verdict, said FAIL and exited with exit_code; failed_check, when
        given, is the name of a check that must have a FAIL line."""
        where = f"{result.case_name} (log: {result.log_path})"
        self.assertFalse(result.timed_out, f"{where}: timed out")
        self.assertEqual(result.verdict, "FAIL", f"{where}: verdict")
        self.assertEqual(result.exit_code, exit_code, f"{where}: exit code")
        self.assertFalse(result.passed, where)
        if failed_check is not None:
            names = [c.name for c in result.checks]
            self.assertIn(failed_check, names, f"{where}: failed checks")
