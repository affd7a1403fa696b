#!/usr/bin/python3
"""Seals a value in the encrypted value format: base64(nonce || secretbox) with a hex key file.

Usage: seal.py KEYFILE VALUE
"""
import base64
import sys

import nacl.secret
import nacl.utils

key = bytes.fromhex(open(sys.argv[1]).read().strip())
box = nacl.secret.SecretBox(key)
print(base64.b64encode(bytes(box.encrypt(sys.argv[2].encode()))).decode())
