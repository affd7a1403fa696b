#!/usr/bin/python3
"""End-to-end: envshim -> runstamp -> jobgauge -> job.sh, as the hosting server nests them.

Usage: e2e_test.py BIN_DIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

BIN = os.path.abspath(sys.argv.pop(1))
HERE = os.path.dirname(os.path.abspath(__file__))
STAMP = r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{9} "


def family(stdout):
    """The job's, its parent's and its grandparent's process ids, as the job printed them."""
    m = re.search(r"job, parent and grandparent: (\d+) (\d+) (\d+)", stdout)
    return tuple(int(g) for g in m.groups()) if m else None


def run(variant=""):
    work = tempfile.mkdtemp(prefix="vmq-e2e-")
    args = [os.path.join(HERE, "run_job.sh"), BIN, work] + ([variant] if variant else [])
    console = subprocess.run(args, capture_output=True, text=True, timeout=120)
    read = lambda name: open(os.path.join(work, name), "rb").read()
    return work, console, read


class NestedJob(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work, cls.console, read = run()
        cls.status = int(read("status"))
        cls.pids = read("pids")
        cls.secret = read("secret").decode()
        cls.stdout = read("out/job.stdout").decode()
        cls.stderr = read("out/job.stderr").decode()
        path = os.path.join(cls.work, "reports.jsonl")
        cls.reports = [json.loads(l) for l in open(path)] if os.path.exists(path) else []

    def test_top_status_is_jobgauges(self):
        # jobgauge ends with 0 whatever its child's status.
        self.assertEqual(self.status, 0, self.console.stderr)

    def test_descriptor_three_holds_runstamp_then_jobgauge(self):
        self.assertEqual(len(self.pids), 16)
        ours, child = struct.unpack(">qq", self.pids)
        # The job runs under jobgauge, which runs under runstamp.
        job, parent, grandparent = family(self.stdout)
        self.assertEqual((ours, child), (grandparent, parent))
        self.assertNotEqual(job, child)

    def test_stamped_stdout(self):
        lines = self.stdout.splitlines()
        for line in lines:
            self.assertRegex(line, "^" + STAMP)
        texts = [re.sub("^" + STAMP, "", l) for l in lines]
        self.assertIn("hello from the job", texts)
        self.assertIn("the job's secret greeting is: good morning", texts)
        self.assertIn("stdin: first input line", texts)
        self.assertIn("stdin: second input line", texts)
        self.assertIn("metrics variables seen by the job: [] []", texts)

    def test_stamped_stderr_holds_jobgauge_log(self):
        texts = [re.sub("^" + STAMP, "", l) for l in self.stderr.splitlines()]
        self.assertIn("a line on standard error", texts)
        self.assertTrue(any(t.startswith("[jobgauge]:") and "Metrics agent initializing" in t for t in texts), texts)
        exit_lines = [t for t in texts if "Error running subcommand:" in t]
        self.assertEqual(len(exit_lines), 1, texts)
        self.assertTrue(exit_lines[0].endswith("Error running subcommand: exit status 3"), exit_lines)

    def test_metrics_report_with_secret(self):
        self.assertGreaterEqual(len(self.reports), 1)
        body = json.loads(self.reports[0]["body"])
        self.assertEqual(list(body), ["cpu", "mem", "secret"])
        self.assertEqual(body["secret"], self.secret)
        self.assertIsNone(self.reports[0]["content_type"])

    def test_secret_not_in_output(self):
        self.assertTrue(self.secret.startswith("demo-secret-"))
        for text in (self.stdout, self.stderr, self.console.stdout, self.console.stderr):
            self.assertNotIn(self.secret, text)


class WithoutAgent(unittest.TestCase):
    def test_status_is_the_jobs(self):
        work, console, read = run("without-jobgauge")
        self.assertEqual(int(read("status")), 3, console.stderr)
        ours, child = struct.unpack(">qq", read("pids"))
        job, parent, _ = family(read("out/job.stdout").decode())
        self.assertEqual((ours, child), (parent, job))


if __name__ == "__main__":
    unittest.main(verbosity=2)
