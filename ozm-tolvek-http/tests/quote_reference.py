# Percent-encodes each hex-coded input line with the standard library's
# quote, keeping only the unreserved characters; one output line per input.
import sys
import urllib.parse

for line in sys.stdin:
    data = bytes.fromhex(line.strip())
    sys.stdout.write(urllib.parse.quote(data, safe="-._~") + "\n")
