"""What the hostile-account tests share: the accounts, acting as one, and the victims.

Root runs the built programs; the accounts vmq-cache (run-as and launcher user of the tests'
configurations) and vmq-other (any other local user) do what a hostile local user can do in
the folders they can write. Every victim is a file or folder made by the test for the test.
"""
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

BIN = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else ""
CACHE = "vmq-cache"
OTHER = "vmq-other"


def account(name):
    """The account's passwd record, or None when it does not exist."""
    try:
        return pwd.getpwnam(name)
    except KeyError:
        return None


def skip_unless_root_and_accounts(case):
    """Skips the test (with the reason) unless it runs as root and both accounts exist."""
    if os.geteuid() != 0:
        case.skipTest("needs root: the attacks are replayed by real accounts against root's runs")
    for name in (CACHE, OTHER):
        if account(name) is None:
            case.skipTest(f"account {name} is missing (tests/hostile/make_accounts creates it)")


def as_account(name, action):
    """Runs action() in a child process under the account's uid and gid; returns its exit
    status (0 when action returned normally)."""
    pw = account(name)
    pid = os.fork()
    if pid == 0:
        code = 0
        try:
            os.setgroups([])
            os.setgid(pw.pw_gid)
            os.setuid(pw.pw_uid)
            action()
        except BaseException as e:  # reported through the status
            print(f"as {name}: {e!r}", file=sys.stderr)
            code = 1
        os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def run_as(name, argv, **kw):
    """Runs a command under the account."""
    pw = account(name)
    return subprocess.run(argv, user=pw.pw_uid, group=pw.pw_gid, extra_groups=[], **kw)


def run(argv, **kw):
    """Runs a command as root, capturing its output as text."""
    kw.setdefault("capture_output", True)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 120)
    return subprocess.run(argv, **kw)


def chown_to(path, name):
    pw = account(name)
    os.chown(path, pw.pw_uid, pw.pw_gid, follow_symlinks=False)


class Workspace(unittest.TestCase):
    """A test case with a fresh folder (0755, root's) that the accounts can traverse, and
    root-owned victims outside every folder the accounts can write."""

    def setUp(self):
        skip_unless_root_and_accounts(self)
        self.top = tempfile.mkdtemp(prefix="vmq-hostile-")
        os.chmod(self.top, 0o755)
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.vault = os.path.join(self.top, "vault")
        os.mkdir(self.vault, 0o755)

    def folder(self, name, owner=None, mode=0o755):
        """A folder below the test's top, owned by the account (root when None)."""
        path = os.path.join(self.top, name)
        os.makedirs(path, exist_ok=True)
        os.chmod(path, mode)
        if owner:
            chown_to(path, owner)
        return path

    def victim(self, name="victim", content=b"root's own data\n", mode=0o640):
        """A root-owned regular file in a folder only root can write."""
        path = os.path.join(self.vault, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)
        return path

    def victim_folder(self, name="victim-dir", mode=0o750):
        path = os.path.join(self.vault, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def snapshot(self, path):
        """Owner, mode, inode and (for a regular file) content of path itself."""
        st = os.lstat(path)
        content = None
        if stat.S_ISREG(st.st_mode):
            with open(path, "rb") as f:
                content = f.read()
        return (st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode), st.st_ino, content)

    def assertUntouched(self, path, before):
        self.assertEqual(self.snapshot(path), before, f"{path} was changed")


def main():
    unittest.main(verbosity=2)
