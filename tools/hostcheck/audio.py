# SPDX-License-Identifier: GPL-3.0-or-later
"""A host's export against trivelle-render's, for the host checks (tools/check-*.sh).

  audio.py lag OURS THEIRS       the shift (0 to 2047 frames) of the export OURS that makes its first 2048
                                 frames agree best with the render THEIRS
  audio.py diff OURS THEIRS LAG  how the export, LAG frames on, differs from the render over the frames both
                                 have: identical from the start, or the first frame that differs and the
                                 RMS and peak of the difference relative to the export's
  audio.py format FILE           the sample format, as soxi names it ("Floating Point PCM 32")

Samples are read through sox, so any format the hosts write will do; the standard library does the rest.
"""
import array
import math
import subprocess
import sys


def samples(path):
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-"], capture_output=True, check=True).stdout
    data = array.array("f")
    data.frombytes(raw)
    return data


def soxi(option, path):
    return subprocess.run(["soxi", "-V1", option, path], capture_output=True, check=True, text=True).stdout.strip()


def channels(path):
    return int(soxi("-c", path))


def lag(ours, theirs):
    n = channels(theirs)
    q, r = samples(ours), samples(theirs)
    best, bestSum = 0, None
    for shift in range(2048):
        total = 0.0
        for i in range(2048 * n):
            total += (q[shift * n + i] - r[i]) ** 2
            if bestSum is not None and total >= bestSum:
                break
        if bestSum is None or total < bestSum:
            best, bestSum = shift, total
    return best


def db(x, ref):
    return "%.1f dB" % (20 * math.log10(x / ref)) if x > 0 else "-inf dB"


def diff(ours, theirs, shift):
    n = channels(theirs)
    q, r = samples(ours), samples(theirs)
    frames = min(len(q) // n - shift, len(r) // n)
    if frames <= 0:
        return "no frames in common"
    first, dSum, dMax, oSum, oMax = None, 0.0, 0.0, 0.0, 0.0
    for i in range(frames * n):
        a, b = q[shift * n + i], r[i]
        if a != b and first is None:
            first = i // n
        d = abs(a - b)
        dSum, dMax, oSum, oMax = dSum + d * d, max(dMax, d), oSum + a * a, max(oMax, abs(a))
    if first is None:
        return "bit-exact over %d frames" % frames
    return ("first difference at frame %d of %d; difference RMS %s, peak %s (relative to the output's RMS and peak)"
            % (first, frames, db(math.sqrt(dSum / frames / n), math.sqrt(oSum / frames / n)), db(dMax, oMax)))


def main(args):
    if len(args) == 3 and args[0] == "lag":
        print(lag(args[1], args[2]))
    elif len(args) == 4 and args[0] == "diff":
        print(diff(args[1], args[2], int(args[3])))
    elif len(args) == 2 and args[0] == "format":
        print(soxi("-e", args[1]), soxi("-b", args[1]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
