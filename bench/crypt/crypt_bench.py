# The same work as crypt_bench with Python's nacl: seal and open N short values in the
# sealed-value text form (base64 of nonce + box), three rounds, best rates.
import base64, sys, time
import nacl.secret, nacl.utils

n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
box = nacl.secret.SecretBox(nacl.utils.random(32))
plain = [("password-%d" % i).encode() for i in range(n)]
best_seal = best_open = 0
for _ in range(3):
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
  best_seal = max(best_seal, n / (t1 - t0))
  best_open = max(best_open, n / (t2 - t1))
print("seal %.0f" % best_seal)
print("open %.0f" % best_open)
