"""The other side of SPAKE2 for the tests: python-spake2's SPAKE2_Symmetric.

Every argument and every answer is hex, one answer per line.
  element SEED                 the group element hashed from SEED
  scalar PASSWORD              the password's scalar, little-endian
  fixed PASSWORD ID ENTROPY    the message of a side whose randomness is ENTROPY
  respond PASSWORD ID MSG      this side's message, then the key from MSG
  begin PASSWORD ID            this side's message, then its saved state
  end STATE MSG                the key of the saved side from MSG
"""
import sys
from binascii import hexlify, unhexlify

from spake2 import SPAKE2_Symmetric
from spake2.parameters.ed25519 import ParamsEd25519

g = ParamsEd25519.group


def out(b):
    print(hexlify(b).decode("ascii"))


cmd, args = sys.argv[1], [unhexlify(a) for a in sys.argv[2:]]
if cmd == "element":
    out(g.arbitrary_element(args[0]).to_bytes())
elif cmd == "scalar":
    out(g.scalar_to_bytes(g.password_to_scalar(args[0])))
elif cmd == "fixed":
    entropy = args[2]
    s = SPAKE2_Symmetric(args[0], idSymmetric=args[1], entropy_f=lambda n: entropy[:n])
    out(s.start())
elif cmd == "respond":
    s = SPAKE2_Symmetric(args[0], idSymmetric=args[1])
    out(s.start())
    out(s.finish(args[2]))
elif cmd == "begin":
    s = SPAKE2_Symmetric(args[0], idSymmetric=args[1])
    out(s.start())
    out(s.serialize())
elif cmd == "end":
    s = SPAKE2_Symmetric.from_serialized(args[0])
    out(s.finish(args[1]))
else:
    sys.exit("unknown command " + cmd)
