"""The pairing proofs computed independently with hashlib, hmac and hkdf, for the tests.

Arguments (hex): commit_label confirm_salt confirm_info check_label
                 joiner_key listener_key spake_key exported joiner_nonce listener_nonce
Answers, one per line (hex, the check code in decimal): the commitment to the listener nonce,
the joiner's MAC, the listener's MAC, the check code.
"""
import hashlib
import hmac
import sys
from binascii import hexlify, unhexlify

from hkdf import Hkdf

(commit_label, salt, info, check_label,
 joiner, listener, spake_key, exported, jn, ln) = [unhexlify(a) for a in sys.argv[1:]]

print(hexlify(hashlib.sha256(commit_label + ln).digest()).decode())
key = Hkdf(salt, spake_key, hash=hashlib.sha256).expand(info, 32)
for role in (b"\x01", b"\x02"):
    mac = hmac.new(key, role + joiner + listener + exported, hashlib.sha256).digest()
    print(hexlify(mac).decode())
digest = hashlib.sha256(check_label + joiner + listener + exported + jn + ln).digest()
print(int.from_bytes(digest[:8], "big") % 100000000)
