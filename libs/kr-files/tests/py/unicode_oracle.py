# Reads one hex-encoded UTF-8 text per line; writes for each its NFC form and the lower-cased
# NFC form, hex-encoded, separated by a space: the reference the name checks are held against.
import sys
import unicodedata

for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode("utf-8")
    n = unicodedata.normalize("NFC", text)
    print(n.encode("utf-8").hex(), n.lower().encode("utf-8").hex())
