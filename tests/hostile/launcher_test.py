#!/usr/bin/python3
"""The job launcher's folder: root runs `vmqadmin launcher` in Launcher.ConfigDir, which belongs
to the launcher user (vmq-cache here), with the folder above it when the first run made both.

What the launcher user leaves at a file's name (a link to root's file, a dangling link into a
root-only folder, a FIFO, a second name of a file of its own) is replaced by a new file and
nothing outside the folder changes; a reader (vmq-other) holding an earlier file open keeps
reading the earlier content; a link put where ConfigDir or a folder on its way should be is
refused by name.
"""
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile

import hostile

FILES = ("launcher.conf", "launcher.local.conf", "secure-cookie-key",
         "velmora-quorbit-launcher.key", "velmora-quorbit-launcher.cert", "velmora-quorbit-launcher.ca")
UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
NOT_CREATED = ("The directory specified in Launcher.ConfigDir could not be created or accessed: "
               "{link} is a symbolic link owned by {owner}")

# Run as vmq-other: opens the files named, says so, and once told reads each from its start.
HOLDER = """
import json, sys
held = [open(p, "rb") for p in sys.argv[1:]]
print("ready", flush=True)
sys.stdin.readline()
print(json.dumps([f.read().decode("latin-1") for f in held]), flush=True)
"""


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def message(err):
    """The last standard log line's message, date and time removed."""
    lines = err.strip().splitlines()
    return lines[-1][20:] if lines else ""


class LauncherFolder(hostile.Workspace):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="vmq-hostile-keys-")
        cls.signing = os.path.join(cls.keys, "signing.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                        "-out", cls.signing, "-quiet"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        super().setUp()
        self.cache = hostile.account(hostile.CACHE)
        self.use_config_dir(os.path.join(self.top, "etc", "launcher"))

    def use_config_dir(self, path):
        self.config_dir = path
        self.config = os.path.join(self.top, "server.gcfg")
        top = self.top
        with open(self.config, "w") as f:
            f.write(f"[Server]\nDataDir = {top}/data\nTempDir = {top}\n"
                    f"[Applications]\nRunAs = nobody\nPandoc1Dir = {top}\nPandoc2Dir = {top}\nPandoc211Dir = {top}\n"
                    f"[Mount]\nBaseDir = {top}/mnt\n"
                    f"[Launcher]\nConfigDir = {path}\nUser = {hostile.CACHE}\nGroup = {hostile.CACHE}\n")

    def launcher(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMORA_QUORBIT_") and k != "QUORBIT"}
        env["VELMORA_QUORBIT_LAUNCHER_KEY_FILE"] = self.signing
        return hostile.run([os.path.join(hostile.BIN, "vmqadmin"), "launcher", "--config", self.config], env=env)

    def first_run(self):
        """An earlier run: ConfigDir and the folder above it made for the launcher user."""
        r = self.launcher()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.lstat(os.path.dirname(self.config_dir)).st_uid, self.cache.pw_uid)

    def as_cache(self, action):
        self.assertEqual(hostile.as_account(hostile.CACHE, action), 0)

    def assertLauncherFiles(self, where):
        """The six files are the launcher user's, owner-only, each a regular file of its own."""
        for name in FILES:
            st = os.lstat(os.path.join(self.config_dir, name))
            self.assertTrue(stat.S_ISREG(st.st_mode), f"{where}: {name}")
            self.assertEqual(st.st_nlink, 1, f"{where}: {name}")
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o600, f"{where}: {name}")
            self.assertEqual((st.st_uid, st.st_gid), (self.cache.pw_uid, self.cache.pw_gid), f"{where}: {name}")
        with open(os.path.join(self.config_dir, "secure-cookie-key")) as f:
            self.assertRegex(f.read(), UUID)

    def test_what_the_launcher_user_leaves_at_a_files_name_is_replaced(self):
        private = self.victim_folder("private", mode=0o700)
        own = self.folder("cache-own", owner=hostile.CACHE)
        for kind in ("link to a root file", "dangling link", "FIFO", "second name of its own file"):
            with self.subTest(kind):
                self.first_run()
                victims = {}
                for name in FILES:
                    at = os.path.join(self.config_dir, name)
                    target = None
                    if kind == "link to a root file":
                        target = self.victim(f"victim-{name}")
                    elif kind == "dangling link":
                        target = os.path.join(private, name)
                    elif kind == "second name of its own file":
                        target = os.path.join(own, name)
                        self.as_cache(lambda: write(target, "the launcher user's own\n"))
                    if target and os.path.exists(target):
                        victims[target] = self.snapshot(target)

                    def plant():
                        os.unlink(at)
                        if kind == "FIFO":
                            os.mkfifo(at, 0o666)
                        elif kind == "second name of its own file":
                            os.link(target, at)
                        else:
                            os.symlink(target, at)
                    self.as_cache(plant)

                r = self.launcher()
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, os.path.join(self.config_dir, "launcher.conf") + "\n")
                self.assertLauncherFiles(kind)
                for path, before in victims.items():
                    self.assertUntouched(path, before)
                self.assertEqual(os.listdir(private), [])
                self.assertEqual(sorted(os.listdir(self.config_dir)), sorted(FILES))

    def test_a_reader_of_the_earlier_files_keeps_reading_them(self):
        self.first_run()
        # An earlier install that left the folder and its files open to others.
        os.chmod(os.path.dirname(self.config_dir), 0o755)
        os.chmod(self.config_dir, 0o755)
        paths = [os.path.join(self.config_dir, name) for name in FILES]
        earlier = {}
        for path in paths:
            os.chmod(path, 0o644)
            if not path.endswith("secure-cookie-key"):
                with open(path, "w") as f:
                    f.write(f"earlier {os.path.basename(path)}\n")
            with open(path, "rb") as f:
                earlier[path] = f.read().decode("latin-1")
        other = hostile.account(hostile.OTHER)
        holder = subprocess.Popen(["python3", "-c", HOLDER, *paths], user=other.pw_uid, group=other.pw_gid,
                                  extra_groups=[], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), "ready\n")

        r = self.launcher()
        self.assertEqual(r.returncode, 0, r.stderr)
        holder.stdin.write("read\n")
        holder.stdin.flush()
        seen = dict(zip(paths, json.loads(holder.stdout.readline())))
        self.assertLauncherFiles("re-secured")
        for path in paths:
            with open(path, "rb") as f:
                now = f.read().decode("latin-1")
            self.assertEqual(seen[path], earlier[path], path)
            if path.endswith("secure-cookie-key"):
                self.assertEqual(now, earlier[path], "the cookie key is kept")
            else:
                self.assertNotEqual(now, earlier[path], path)
        with open(paths[3]) as f:
            self.assertTrue(f.read().startswith("-----BEGIN RSA PRIVATE KEY-----\n"))

    def test_a_link_where_config_dir_or_a_folder_on_its_way_should_be_is_refused(self):
        self.first_run()
        etc = os.path.dirname(self.config_dir)
        root_folder = self.victim_folder("root-folder", mode=0o755)
        self.victim("root-folder/launcher.conf", content=b"root's launcher.conf\n")
        private = self.victim_folder("private", mode=0o700)
        cases = (
            ("ConfigDir to a root folder", self.config_dir, self.config_dir, root_folder),
            ("ConfigDir dangling into a root-only folder", self.config_dir, self.config_dir,
             os.path.join(private, "launcher")),
            ("a folder above ConfigDir", os.path.join(etc, "sub", "launcher"), os.path.join(etc, "sub"), root_folder),
        )
        for kind, config_dir, link, target in cases:
            with self.subTest(kind):
                self.use_config_dir(config_dir)
                before = {p: self.snapshot(os.path.join(root_folder, p)) for p in os.listdir(root_folder)}
                folder_before = self.snapshot(root_folder)

                def plant():
                    if os.path.isdir(link) and not os.path.islink(link):
                        shutil.rmtree(link)
                    os.symlink(target, link)
                self.as_cache(plant)

                r = self.launcher()
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(message(r.stderr), NOT_CREATED.format(link=link, owner=hostile.CACHE))
                self.assertEqual(r.stdout, "")
                self.assertUntouched(root_folder, folder_before)
                self.assertEqual({p: self.snapshot(os.path.join(root_folder, p)) for p in os.listdir(root_folder)},
                                 before)
                self.assertEqual(os.listdir(private), [])
                self.as_cache(lambda: os.unlink(link))

    def test_another_account_in_a_folder_that_everyone_can_write(self):
        shared = self.folder("shared", mode=0o1777)
        self.use_config_dir(os.path.join(shared, "launcher"))
        root_folder = self.victim_folder("root-folder", mode=0o755)
        self.assertEqual(hostile.as_account(hostile.OTHER, lambda: os.symlink(root_folder, self.config_dir)), 0)
        r = self.launcher()
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(message(r.stderr), NOT_CREATED.format(link=self.config_dir, owner=hostile.OTHER))
        self.assertEqual(os.listdir(root_folder), [])
        self.assertEqual(hostile.as_account(hostile.OTHER, lambda: os.unlink(self.config_dir)), 0)

        # A folder of its own there, holding a cookie key it knows: the key is not the launcher's.
        planted = "0f0e0d0c-0b0a-4908-8706-050403020100"

        def plant():
            os.mkdir(self.config_dir, 0o755)
            write(os.path.join(self.config_dir, "secure-cookie-key"), planted)
        self.assertEqual(hostile.as_account(hostile.OTHER, plant), 0)
        r = self.launcher()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLauncherFiles("another account's folder")
        with open(os.path.join(self.config_dir, "secure-cookie-key")) as f:
            self.assertNotEqual(f.read(), planted)


if __name__ == "__main__":
    hostile.main()
