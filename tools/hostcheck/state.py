# SPDX-License-Identifier: GPL-3.0-or-later
"""The plug-in's state as a host saved it, for the host checks (tools/check-*.sh).

  state.py qtractor SESSION.qts        "ports highcut=V mix=V" (the port values Qtractor keeps) and
                                       "state highcut=V mix=V" (the plug-in's own parameters)
  state.py ardour LV2|VST3 SESSION_DIR the parameters' XML as the last save of the session wrote it

The plug-in's state is the framework's: "VC2!", a 4-byte length and the parameters' XML. An LV2 keeps it
as a StateString in the framework's own base64 ("<size>." then 6 bits a character, least significant
first); a VST3's chunk in Ardour's session is plain base64.
"""
import base64
import glob
import os
import re
import sys
import zlib


def parameters(raw):
    at = raw.find(b"VC2!")
    size = int.from_bytes(raw[at + 4:at + 8], "little")
    return raw[at + 8:at + 8 + size].decode("utf-8", "replace").rstrip("\0")


def stateString(text):
    """The bytes of the first StateString in text."""
    found = re.search(r'StateString>\s*"(\d+)\.([^"]*)"', text)
    size, chars = int(found.group(1)), found.group(2)
    table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
    bits = 0
    for i, c in enumerate(chars):
        bits |= table.index(c) << (6 * i)
    return bits.to_bytes((6 * len(chars) + 7) // 8, "little")[:size]


# Qtractor's state config is qCompress (a 4-byte length, then zlib) in base64, holding a preset with the
# StateString.
def qtractor(session):
    text = open(session).read()
    plugin = text[text.index("<plugin "):text.index("</plugin>")]
    ports = dict(re.findall(r'<param[^>]*name="([^"]+)"[^>]*>([^<]*)</param>', plugin))
    print("ports highcut=%s mix=%s" % (ports.get("High Cut"), ports.get("Mix")))
    config = re.search(r"<config [^>]*>([^<]*)</config>", plugin)
    preset = zlib.decompress(base64.b64decode("".join(config.group(1).split()))[4:]).decode()
    values = dict(re.findall(r'<PARAM id="(\w+)" value="([^"]*)"/>', parameters(stateString(preset))))
    print("state highcut=%s mix=%s" % (values.get("highcut"), values.get("mix")))


# The LV2's state.ttl of the last save, or the VST3 processor's chunk in the session file.
def ardour(format, session):
    if format == "LV2":
        states = sorted(glob.glob(os.path.join(session, "plugins", "**", "state.ttl"), recursive=True),
                        key=os.path.getmtime)
        print(parameters(stateString(open(states[-1]).read())))
    else:
        text = open(os.path.join(session, "trivelle.ardour")).read()
        processor = text[text.find('type="vst3"'):]
        chunk = re.search(r"<chunk[^>]*>([^<]*)</chunk>", processor[:processor.find("</Processor>")])
        print(parameters(base64.b64decode(chunk.group(1).strip())))


def main(args):
    if len(args) == 2 and args[0] == "qtractor":
        qtractor(args[1])
    elif len(args) == 3 and args[0] == "ardour" and args[1] in ("LV2", "VST3"):
        ardour(args[1], args[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
