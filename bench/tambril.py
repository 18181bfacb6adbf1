# The same conversion as tambril, as a user might write it, for comparison:
# every row's first column as an enumerator, a dummy for an empty one, CR LF
# line ends.   python3 bench/tambril.py TABLE HEADER
import re
import sys

with open(sys.argv[1], "rb") as table:
    rows = re.split(rb"[\r\n]+", table.read())
if rows and rows[-1] == b"":
    rows.pop()
lines = [b"enum {"]
dummy = 0
for row in rows:
    identifier = row.split(b"\t", 1)[0].split(b"\0", 1)[0]
    if identifier:
        lines.append(b"  TEXTSTR_" + identifier + b",")
    else:
        lines.append(b"  TEXTSTR_DUMMY%d," % dummy)
        dummy += 1
lines += [b"  TEXTSTR_MAX", b"};", b""]
with open(sys.argv[2], "wb") as header:
    header.write(b"\r\n".join(lines))
