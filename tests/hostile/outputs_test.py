#!/usr/bin/python3
"""A job's output folder belongs to the job's account; runstamp and streamstamp run with more
rights and create job.stdout and job.stderr there. The account plants something at those names
first; root runs the timestamper; what the plant points at stays as it was."""
import os
import struct
import subprocess

import hostile


class Outputs(hostile.Workspace):
    def setUp(self):
        super().setUp()
        self.outdir = self.folder("job", owner=hostile.CACHE)
        self.marker = os.path.join(self.top, "ran")

    def stamp(self, tool):
        """Root runs the timestamper in the job's folder, descriptor 3 on a pipe; returns its
        result, its process id and what it wrote on descriptor 3."""
        r, w = os.pipe()
        argv = ["/bin/sh", "-c", f'exec "$0" "$@" 3>&{w}', os.path.join(hostile.BIN, tool),
                self.outdir, "touch", self.marker]
        try:
            proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    pass_fds=(w,))
        finally:
            os.close(w)
        try:
            out, err = proc.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            os.close(r)
            self.fail(f"{tool} hangs (a FIFO at a file's name is waited on)")
        with os.fdopen(r, "rb") as f:
            records = f.read()
        return subprocess.CompletedProcess(argv, proc.returncode, out, err), proc.pid, records

    def plant(self, name, action):
        path = os.path.join(self.outdir, name)
        self.assertEqual(hostile.as_account(hostile.CACHE, lambda: action(path)), 0)
        return path

    def assertRefused(self, tool, planted, which, reason, outcome):
        result, pid, records = outcome
        self.assertEqual(result.returncode, 1, result.stderr)
        # The log line's date and time take 20 characters.
        self.assertEqual(result.stderr[20:],
                         f"Error: Unable to create {which} file: open {planted}: {reason}\n")
        self.assertFalse(os.path.exists(self.marker), "the job must not start")
        # runstamp's own record still comes first, and nothing after it.
        self.assertEqual(records, struct.pack(">q", pid) if tool == "runstamp" else b"")

    def test_link_to_a_root_file(self):
        for tool in ("runstamp", "streamstamp"):
            for name, which in (("job.stdout", "stdout"), ("job.stderr", "stderr")):
                with self.subTest(tool=tool, name=name):
                    self._reset()
                    victim = self.victim(f"victim-{tool}-{name}")
                    before = self.snapshot(victim)
                    planted = self.plant(name, lambda p: os.symlink(victim, p))
                    outcome = self.stamp(tool)
                    self.assertRefused(tool, planted, which, "is a symbolic link", outcome)
                    self.assertUntouched(victim, before)

    def test_dangling_link_creates_nothing(self):
        for tool in ("runstamp", "streamstamp"):
            with self.subTest(tool=tool):
                self._reset()
                target = os.path.join(self.vault, f"made-by-{tool}")
                planted = self.plant("job.stdout", lambda p: os.symlink(target, p))
                self.assertRefused(tool, planted, "stdout", "is a symbolic link", self.stamp(tool))
                self.assertFalse(os.path.lexists(target))

    def test_fifo_fails_at_once(self):
        for tool in ("runstamp", "streamstamp"):
            with self.subTest(tool=tool):
                self._reset()
                planted = self.plant("job.stdout", lambda p: os.mkfifo(p, 0o666))
                # subprocess's time limit is the hang this row is about.
                self.assertRefused(tool, planted, "stdout", "not a regular file", self.stamp(tool))

    def test_hard_link_to_a_root_file(self):
        for tool in ("runstamp", "streamstamp"):
            with self.subTest(tool=tool):
                self._reset()
                victim = self.victim(f"linked-{tool}")
                planted = os.path.join(self.outdir, "job.stdout")
                with open("/proc/sys/fs/protected_hardlinks") as f:
                    protected = f.read().strip() != "0"
                if protected:
                    # The kernel keeps the account from linking root's file here; where
                    # fs.protected_hardlinks is 0 it can, so root plants the link in its place.
                    os.link(victim, planted)
                else:
                    self.plant("job.stdout", lambda p: os.link(victim, p))
                before = self.snapshot(victim)
                self.assertRefused(tool, planted, "stdout", "has 2 hard links", self.stamp(tool))
                self.assertUntouched(victim, before)

    def test_regular_files_of_the_job_are_emptied(self):
        for tool in ("runstamp", "streamstamp"):
            with self.subTest(tool=tool):
                self._reset()
                planted = self.plant("job.stdout", _write_old)
                result, _, _ = self.stamp(tool)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(os.path.exists(self.marker))
                with open(planted) as f:
                    self.assertEqual(f.read(), "")
                self.assertEqual(os.stat(planted).st_uid, hostile.account(hostile.CACHE).pw_uid)

    def _reset(self):
        for name in ("job.stdout", "job.stderr"):
            path = os.path.join(self.outdir, name)
            if os.path.lexists(path):
                os.unlink(path)
        if os.path.exists(self.marker):
            os.unlink(self.marker)


def _write_old(path):
    with open(path, "w") as f:
        f.write("old\n")


if __name__ == "__main__":
    hostile.main()
