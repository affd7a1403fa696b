#!/usr/bin/python3
"""Root runs vmqadmin prepare over data directories, a workspace and caches that the accounts
have prepared for it: the run-as account vmq-cache owns the caches, vmq-other can write the
shared folder (1777, as /tmp is) that holds the workspace or the data directory."""
import os
import resource
import stat
import subprocess

import hostile

FORGED = "Warning: could not ensure R library dir visibility: forged"


class DataDirs(hostile.Workspace):
    def setUp(self):
        super().setUp()
        self.shared = self.folder("shared", mode=0o1777)
        self.data = os.path.join(self.top, "data")

    def config(self, data=None, temp=None):
        path = os.path.join(self.top, "server.gcfg")
        with open(path, "w") as f:
            f.write(f"[Server]\nDataDir = {data or self.data}\nTempDir = {temp or self.top}\n"
                    f"[Applications]\nRunAs = {hostile.CACHE}\n"
                    f"Pandoc1Dir = {self.top}\nPandoc2Dir = {self.top}\nPandoc211Dir = {self.top}\n"
                    f"[Mount]\nBaseDir = {self.top}/mnt\n[Metrics]\nEnabled = true\n")
        return path

    def prepare(self, config, limits=None):
        """vmqadmin prepare as root; the messages of its standard error, date and time removed."""
        r = hostile.run([os.path.join(hostile.BIN, "vmqadmin"), "prepare", "--config", config],
                        preexec_fn=limits)
        messages = [line[20:] if line[4:5] == "/" else line for line in r.stderr.splitlines()]
        return r.returncode, messages

    def plant(self, name, action):
        self.assertEqual(hostile.as_account(name, action), 0, f"{name} could not plant")

    def listing(self):
        out = []
        for base, dirs, files in os.walk(self.top):
            for n in dirs + files:
                p = os.path.join(base, n)
                st = os.lstat(p)
                out.append((p, st.st_uid, st.st_mode))
        return sorted(out)

    def assertRefused(self, config, message):
        """prepare ends with status 1 and the message, having made nothing anywhere."""
        before = self.listing()
        status, messages = self.prepare(config)
        self.assertEqual((status, messages[-1]), (1, message), "\n".join(messages))
        self.assertEqual(self.listing(), before)
        self.assertFalse([m for m in messages if m.startswith(("Creating ", "Updating "))])

    # Row: TempDir/quorbit-workspaces planted by another account.
    def test_the_workspace_must_be_a_folder_of_roots_own(self):
        workspace = os.path.join(self.shared, "quorbit-workspaces")
        victim = self.victim()
        folder = self.victim_folder()
        linked = "it is a symbolic link owned by vmq-other"
        cases = [
            ("link to a root file", lambda: os.symlink(victim, workspace), linked),
            ("link to a root folder", lambda: os.symlink(folder, workspace), linked),
            ("dangling link", lambda: os.symlink(os.path.join(self.vault, "made"), workspace), linked),
            ("folder open to all", lambda: (os.mkdir(workspace), os.chmod(workspace, 0o777)),
             "it is owned by vmq-other, not by root"),
        ]
        for label, action, why in cases:
            with self.subTest(label):
                before = [self.snapshot(victim), self.snapshot(folder)]
                self.plant(hostile.OTHER, action)
                try:
                    self.assertRefused(self.config(temp=self.shared),
                                       f"Server.TempDir: Unable to use the workspace directory {workspace}: {why}")
                    self.assertEqual([self.snapshot(victim), self.snapshot(folder)], before)
                    self.assertEqual(os.listdir(folder), [])
                    self.assertFalse(os.path.lexists(os.path.join(self.vault, "made")))
                finally:
                    hostile.run(["rm", "-rf", workspace])

    # Row: Server.DataDir names a regular file.
    def test_a_data_directory_that_is_a_file_is_left_alone(self):
        victim = self.victim(mode=0o644)
        planted = os.path.join(self.shared, "data")
        self.plant(hostile.OTHER, lambda: open(planted, "w").close())
        for path, owner in ((victim, "root"), (planted, hostile.OTHER)):
            with self.subTest(path):
                before = self.snapshot(path)
                self.assertRefused(self.config(data=path),
                                   f"Unable to use the data directory {path} (Server.DataDir): it is a regular "
                                   f"file owned by {owner}, not a directory")
                self.assertUntouched(path, before)

    # Row: a folder of the hierarchy, or a parent of Server.DataDir, is another account's link.
    def test_links_of_other_accounts_in_the_hierarchy_are_refused(self):
        folder = self.victim_folder()
        before = self.snapshot(folder)
        q = os.path.join(self.shared, "q")
        own = os.path.join(self.shared, "own")
        cases = [
            ("a parent of the data directory", lambda: os.symlink(folder, q), os.path.join(q, "data"),
             f"Unable to use the data directory {q}/data (Server.DataDir): {q} is a symbolic link owned by vmq-other"),
            ("the data directory", lambda: os.symlink(folder, q), q,
             f"Unable to use the data directory {q} (Server.DataDir): it is a symbolic link owned by vmq-other"),
            ("the R library", lambda: (os.mkdir(own), os.symlink(folder, os.path.join(own, "R"))), own,
             f"Server.DataDir: Unable to use the R library directory {own}/R: it is a symbolic link owned by vmq-other"),
        ]
        for label, action, data, message in cases:
            with self.subTest(label):
                self.plant(hostile.OTHER, action)
                try:
                    self.assertRefused(self.config(data=data), message)
                    self.assertUntouched(folder, before)
                    self.assertEqual(os.listdir(folder), [])
                finally:
                    hostile.run(["rm", "-rf", q, own])

    def test_the_metrics_folder_swapped_for_a_link_by_its_owner_is_refused(self):
        config = self.config()
        self.assertEqual(self.prepare(config)[0], 0)
        folder = self.victim_folder()
        before = self.snapshot(folder)
        rrd = os.path.join(self.data, "metrics", "rrd")
        self.plant(hostile.CACHE, lambda: (os.rmdir(rrd), os.symlink(folder, rrd)))
        status, messages = self.prepare(config)
        self.assertEqual((status, messages[-1]),
                         (1, f"Metrics.DataPath: Unable to use the metrics directory {rrd}: it is a symbolic link owned by vmq-cache"))
        self.assertUntouched(folder, before)

    def test_roots_own_links_on_the_way_stay_usable(self):
        real = self.folder("real")
        os.symlink(real, os.path.join(self.top, "srv"))
        status, messages = self.prepare(self.config(data=os.path.join(self.top, "srv", "data")))
        self.assertEqual(status, 0, "\n".join(messages))
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(real, "data")).st_mode), 0o701)

    # Row: a hard link in a cache to a file of someone else.
    def test_hard_links_in_a_cache_are_not_handed_over(self):
        config = self.config()
        self.assertEqual(self.prepare(config)[0], 0)
        r = os.path.join(self.data, "R")
        roots = self.victim(mode=0o400)
        others = os.path.join(self.folder("other", owner=hostile.OTHER), "shared-file")
        def write_others():
            with open(others, "w") as f:
                f.write("vmq-other's\n")
            os.chmod(others, 0o666)
        self.plant(hostile.OTHER, write_others)
        before = [self.snapshot(roots), self.snapshot(others)]
        # Linking a root file takes fs.protected_hardlinks=0; where it is on, root makes the link
        # the account could make there.
        with open("/proc/sys/fs/protected_hardlinks") as f:
            protected = f.read().strip() != "0"
        if protected:
            os.link(roots, os.path.join(r, "roots"))
        else:
            self.plant(hostile.CACHE, lambda: os.link(roots, os.path.join(r, "roots")))
        # A file that its owner left writable for all can be linked with the protection on.
        self.plant(hostile.CACHE, lambda: os.link(others, os.path.join(r, "others")))
        status, messages = self.prepare(config)
        self.assertEqual(status, 0, "\n".join(messages))
        self.assertEqual([self.snapshot(roots), self.snapshot(others)], before)
        cache = hostile.account(hostile.CACHE)
        other = hostile.account(hostile.OTHER)
        ids = f"{cache.pw_uid}:{cache.pw_gid}"
        self.assertIn(f"Warning: {r}/others has 2 links and uid:gid {other.pw_uid}:{other.pw_gid} not {ids}. "
                      "Leaving a hard-linked file alone.", messages)
        self.assertIn(f"Warning: {r}/roots has 2 links and uid:gid 0:0 not {ids}. Leaving a hard-linked file alone.",
                      messages)

    # Row: a name with a line feed in a cache.
    def test_a_line_feed_in_a_cache_name_cannot_forge_a_log_line(self):
        config = self.config()
        self.assertEqual(self.prepare(config)[0], 0)
        name = os.path.join(self.data, "R", "x\n" + FORGED)
        self.plant(hostile.CACHE, lambda: (open(name, "w").close(), os.chmod(name, 0o400)))
        status, messages = self.prepare(config)
        self.assertEqual(status, 0, "\n".join(messages))
        shown = '"' + name.replace("\n", "\\n") + '"'
        self.assertIn(f"{shown} has permissions -r-------- not -rw-------. Fixing...", messages)
        self.assertFalse([m for m in messages if m.startswith(FORGED)])

    # Row: a 30,000-deep chain of folders in a cache.
    def test_a_30000_deep_chain_in_a_cache_is_repaired_without_a_crash(self):
        depth = 30000
        config = self.config()
        self.assertEqual(self.prepare(config)[0], 0)
        r = os.path.join(self.data, "R")
        self.addCleanup(remove_chain, r)

        def build():
            fd = os.open(r, os.O_RDONLY | os.O_DIRECTORY)
            for _ in range(depth):
                os.mkdir("c", 0o700, dir_fd=fd)
                child = os.open("c", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = child
            # The innermost folder and the one at the repair's depth (2) want fixing.
            os.fchmod(fd, 0o500)
            os.close(fd)
            os.chmod(os.path.join(r, "c", "c"), 0o500)
        self.plant(hostile.CACHE, build)

        def limits():
            resource.setrlimit(resource.RLIMIT_NOFILE, (20000, 20000))
            resource.setrlimit(resource.RLIMIT_STACK, (8 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))
        status, messages = self.prepare(config, limits)
        self.assertEqual(status, 0, "\n".join(messages[-5:]))
        st = os.fstat(open_level(r, depth))
        self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid), (0o700, hostile.account(hostile.CACHE).pw_uid))


def open_level(top, depth):
    fd = os.open(top, os.O_PATH | os.O_DIRECTORY)
    for _ in range(depth):
        child = os.open("c", os.O_PATH | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = child
    return fd


def remove_chain(top):
    """Removes top/c/c/... from the bottom up: shutil.rmtree cannot go that deep."""
    fd, depth = os.open(top, os.O_PATH | os.O_DIRECTORY), 0
    while os.path.lexists(f"/proc/self/fd/{fd}/c"):
        child = os.open("c", os.O_PATH | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd, depth = child, depth + 1
    for _ in range(depth):
        parent = os.open("..", os.O_PATH | os.O_DIRECTORY, dir_fd=fd)
        os.close(fd)
        fd = parent
        os.rmdir("c", dir_fd=fd)
    os.close(fd)


if __name__ == "__main__":
    hostile.main()
