#!/usr/bin/python3
"""The server's key file and its configuration files, where other accounts can reach them. An
account plants a link or a key of its own where the key file goes (Database.Dir in a folder it
can write), or can write the configuration file; root then checks the configuration
(vmqadmin configure) and prepares the installation from it (vmqadmin prepare), as the server's
start does."""
import grp
import os

import hostile

HEX = "a" * 1024  # a valid key file's content


class KeysAndConfiguration(hostile.Workspace):
    def setUp(self):
        super().setUp()
        self.group = grp.getgrgid(os.getgid()).gr_name

    def config(self, key_folder=None, folder=None, mode=0o644):
        """A configuration that resolves here (vmq-cache runs the content), the key file in
        key_folder when given; written in folder (the top when None)."""
        text = (f"[Server]\nDataDir = {self.top}/data\nTempDir = {self.top}\n"
                f"[Applications]\nRunAs = {hostile.CACHE}\n"
                f"Pandoc1Dir = {self.top}\nPandoc2Dir = {self.top}\nPandoc211Dir = {self.top}\n"
                f"[Mount]\nBaseDir = {self.top}/mnt\n")
        if key_folder:
            text += f"[Database]\nDir = {key_folder}\n"
        path = os.path.join(folder or self.top, "server.gcfg")
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        self.config_lines = text.count("\n")
        return path

    def vmqadmin(self, *args):
        return hostile.run([os.path.join(hostile.BIN, "vmqadmin"), *args])

    def check_and_start(self, config):
        return self.vmqadmin("configure", "--config", config), self.vmqadmin("prepare", "--config", config)

    def assertRefusedKey(self, config, key, message, check, start):
        # Database.Dir, the configuration's last line, is what places the key file.
        self.assertEqual(check.returncode, 1, check.stderr)
        self.assertEqual(check.stderr, f"{config}:{self.config_lines}: error: {message}\n"
                                       f"Configuration is not valid: 1 error in {config}\n")
        self.assertEqual(start.returncode, 1, start.stderr)
        self.assertEqual(last_message(start), message)

    def assertKeyRefusedAndKept(self, config, key, message):
        before = self.snapshot(key)
        check, start = self.check_and_start(config)
        self.assertRefusedKey(config, key, message, check, start)
        self.assertUntouched(key, before)

    # secret.key planted as a symbolic link

    def test_key_planted_as_a_link_to_a_root_file(self):
        keys = self.folder("keys", owner=hostile.CACHE)
        config = self.config(key_folder=keys)
        victim = self.victim(content=b"root's own data, not a key\n", mode=0o600)
        before = self.snapshot(victim)
        key = os.path.join(keys, "secret.key")
        self.assertEqual(hostile.as_account(hostile.CACHE, lambda: os.symlink(victim, key)), 0)
        check, start = self.check_and_start(config)
        self.assertRefusedKey(config, key, f"open {key}: is a symbolic link", check, start)
        self.assertUntouched(victim, before)
        # Nothing of the file behind the link is echoed.
        for out in (check.stdout + check.stderr, start.stdout + start.stderr):
            self.assertNotIn("root's own data", out)

    def test_key_planted_as_a_dangling_link(self):
        keys = self.folder("keys", owner=hostile.CACHE)
        config = self.config(key_folder=keys)
        target = os.path.join(self.vault, "new.key")
        key = os.path.join(keys, "secret.key")
        self.assertEqual(hostile.as_account(hostile.CACHE, lambda: os.symlink(target, key)), 0)
        check, start = self.check_and_start(config)
        self.assertRefusedKey(config, key, f"open {key}: is a symbolic link", check, start)
        self.assertFalse(os.path.lexists(target), "no key is made through the link")

    # secret.key owned by another account, or mode 0666

    def test_key_of_another_account(self):
        keys = self.folder("keys", owner=hostile.CACHE)
        config = self.config(key_folder=keys)
        key = os.path.join(keys, "secret.key")

        def plant():
            with open(key, "w") as f:
                f.write(HEX)
            os.chmod(key, 0o600)
        self.assertEqual(hostile.as_account(hostile.CACHE, plant), 0)
        self.assertKeyRefusedAndKept(
            config, key,
            f"the key file {key} can be changed by other accounts: it belongs to the account "
            f"{hostile.CACHE}; only root or the server's own account may own and write it")

    def root_key(self, mode):
        """Root's key file with the mode, in a folder only root can write; the configuration."""
        keys = self.folder("keys", mode=0o711)
        key = os.path.join(keys, "secret.key")
        with open(key, "w") as f:
            f.write(HEX)
        os.chmod(key, mode)
        return self.config(key_folder=keys), key

    def test_key_every_account_can_write(self):
        config, key = self.root_key(0o666)

        def overwrite():
            with open(key, "r+") as f:
                f.write("b" * 1024)
        self.assertEqual(hostile.as_account(hostile.OTHER, overwrite), 0)
        self.assertKeyRefusedAndKept(
            config, key,
            f"the key file {key} can be changed by other accounts: the group {self.group} and every account "
            f"can write it (mode 0666); only root or the server's own account may own and write it")

    def test_key_every_account_can_read(self):
        config, key = self.root_key(0o644)
        self.assertEqual(hostile.as_account(hostile.OTHER, lambda: read(key)), 0)
        before = self.snapshot(key)
        check, start = self.check_and_start(config)
        warning = (f"Other accounts can read the key file {key}: the group {self.group} and every account "
                   f"can read it (mode 0644)")
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertEqual(check.stderr, f"warning: {warning}\n")
        self.assertEqual(start.returncode, 0, start.stderr)
        self.assertEqual(warnings(start), [f"Warning: {warning}"])
        self.assertUntouched(key, before)

    # the configuration file writable by other accounts

    def test_configuration_every_account_can_write(self):
        config = self.config(mode=0o666)

        def append():
            with open(config, "a") as f:
                f.write("; seen by vmq-other\n")
        self.assertEqual(hostile.as_account(hostile.OTHER, append), 0)
        warning = (f'Other accounts can change the configuration file "{config}": the group {self.group} '
                   f"and every account can write it (mode 0666)")
        self.assertConfigurationWarned(config, warning)

    def test_configuration_of_another_account(self):
        theirs = self.folder("theirs", owner=hostile.CACHE)
        config = os.path.join(theirs, "server.gcfg")
        with open(self.config()) as f:
            text = f.read()

        def write():
            with open(config, "w") as f:
                f.write(text)
        self.assertEqual(hostile.as_account(hostile.CACHE, write), 0)
        warning = (f'Other accounts can change the configuration file "{config}": it belongs to the account '
                   f'{hostile.CACHE}; its folder "{theirs}" belongs to the account {hostile.CACHE}')
        self.assertConfigurationWarned(config, warning)

    def test_configuration_in_a_folder_every_account_can_write(self):
        shared = self.folder("shared", mode=0o777)
        config = self.config(folder=shared)
        warning = (f'Other accounts can change the configuration file "{config}": the group {self.group} and '
                   f'every account can write its folder "{shared}" (mode 0777)')
        # What the warning is about: vmq-other can put a file of its own in the configuration's place.
        self.assertEqual(hostile.as_account(hostile.OTHER, lambda: os.rename(config, config + ".old")), 0)
        os.rename(config + ".old", config)
        self.assertConfigurationWarned(config, warning)

    def assertConfigurationWarned(self, config, warning):
        before = self.snapshot(config)
        check, start = self.check_and_start(config)
        self.assertEqual(check.returncode, 0, check.stderr)
        self.assertEqual(check.stderr, f"{config}: warning: {warning}; let only root write the file and the "
                                       f"folders above it\n")
        self.assertEqual(start.returncode, 0, start.stderr)
        self.assertEqual(warnings(start), [f"Warning: {warning}"])
        self.assertUntouched(config, before)


def read(path):
    with open(path) as f:
        return f.read()


def messages(result):
    """The standard log lines of standard error without their date and time."""
    return [line[20:] for line in result.stderr.splitlines()]


def last_message(result):
    lines = messages(result)
    return lines[-1] if lines else ""


def warnings(result):
    return [m for m in messages(result) if m.startswith("Warning: Other accounts")]


if __name__ == "__main__":
    hostile.main()
