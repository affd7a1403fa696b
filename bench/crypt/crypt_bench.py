# The same work as crypt_bench with Python's nacl: seal and open N short values in the
# sealed-value text form (base64 of nonce + box).
import base64, sys, time
import nacl.secret, nacl.utils

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
box = nacl.secret.SecretBox(nacl.utils.random(32))
plain = [("password-%d" % i).encode() for i in range(n)]
t0 = time.perf_counter()
sealed = [base64.b64encode(box.encrypt(p)).decode() for p in plain]
t1 = time.perf_counter()
opened = 0
for s, p in zip(sealed, plain):
    raw = base64.b64decode(s, validate=True)
    if box.decrypt(raw[24:], raw[:24]) == p:
        opened += 1
t2 = time.perf_counter()
assert opened == n
print("seal %.0f" % (n / (t1 - t0)))
print("open %.0f" % (n / (t2 - t1)))
