#!/usr/bin/python3
"""The attacks are only worth something if the accounts really lack root's rights."""
import os

import hostile


class Accounts(hostile.Workspace):
    def test_an_account_cannot_touch_roots_victims(self):
        victim = self.victim(mode=0o600)
        before = self.snapshot(victim)
        for name in (hostile.CACHE, hostile.OTHER):
            self.assertNotEqual(hostile.as_account(name, lambda: open(victim, "rb")), 0)
            self.assertNotEqual(hostile.as_account(name, lambda: os.unlink(victim)), 0)
        self.assertUntouched(victim, before)

    def test_an_account_writes_in_its_own_folder(self):
        own = self.folder("own", owner=hostile.CACHE)
        link = os.path.join(own, "link")
        self.assertEqual(hostile.as_account(hostile.CACHE, lambda: os.symlink("/etc/shadow", link)), 0)
        self.assertEqual(os.lstat(link).st_uid, hostile.account(hostile.CACHE).pw_uid)


if __name__ == "__main__":
    hostile.main()
