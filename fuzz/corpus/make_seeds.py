#!/usr/bin/env python3
"""Writes the seed inputs of each fuzz target from the frames and console lines the tests use.

Run from this folder; it replaces the seed-*.bin files (libFuzzer's own finds are not kept).
"""
import pathlib

STX, ETX, ACK, NAK, EOT = 0xF2, 0x03, 0x06, 0x15, 0x04


def bcc(data):
    x = 0
    for b in data:
        x ^= b
    return x


def frame(text, address=0):
    f = bytes([STX, address, len(text) >> 8, len(text) & 0xFF]) + text + bytes([ETX])
    return f + bytes([bcc(f)])


def events(*items):
    """(delay in steps, bytes or 'hangup') pairs as fuzz_exchange and fuzz_sim_frames read them."""
    out = b""
    for delay, what in items:
        if what == "hangup":
            out += bytes([delay, 0xFF])
            continue
        first = True
        while what or first:
            piece, what = what[:254], what[254:]
            out += bytes([delay if first else 0, len(piece)]) + piece
            first = False
    return out


def write(target, name, data):
    folder = pathlib.Path(target)
    folder.mkdir(exist_ok=True)
    (folder / f"seed-{name}.bin").write_bytes(data)


for folder in ["fuzz_exchange", "fuzz_displays", "fuzz_sim_frames", "fuzz_sim_console"]:
    for old in pathlib.Path(folder).glob("seed-*.bin"):
        old.unlink()

# Replies of the link and step tests.
replies = {
    "status": frame(b"P10000"),
    "positive": frame(b"P01000"),
    "negative": frame(b"N0110"),
    "neither": frame(b"X10"),
    "version": frame(b"P10000" + b"ABCDEFGHIJKLMNOPQRSTUV"),
    "card": frame(b"PS3000" + bytes.fromhex("01029000")),
    "longest": frame(b"P10000" + bytes(1017)),
    "overlong": frame(b"P10000" + bytes(1018)),
}
bad = bytearray(replies["status"])
bad[-1] ^= 0x5A
replies["badbcc"] = bytes(bad)
ack = bytes([ACK])
for mode, prefix in [("link", b"\x00"), ("step", b"\x09")]:
    for name, reply in replies.items():
        write("fuzz_exchange", f"{mode}-{name}", prefix + events((1, ack), (1, reply)))
    write("fuzz_exchange", f"{mode}-noack", prefix + events((1, replies["status"])))
    write("fuzz_exchange", f"{mode}-nak", prefix + events((1, bytes([NAK]))))
    write("fuzz_exchange", f"{mode}-pieces",
          prefix + events((1, ack), (1, replies["status"][:3]), (2, replies["status"][3:])))
    write("fuzz_exchange", f"{mode}-lateheader", prefix + events((1, ack), (160, replies["status"])))
    write("fuzz_exchange", f"{mode}-truncated", prefix + events((1, ack), (1, replies["status"][:-2])))
    write("fuzz_exchange", f"{mode}-hangup", prefix + events((1, ack), (10, "hangup")))
    write("fuzz_exchange", f"{mode}-extra", prefix + events((1, ack), (1, replies["status"] + b"UUUU")))
write("fuzz_exchange", "link-eot-answer", b"\x00" + events((1, ack), (155, bytes([NAK, NAK]))))
write("fuzz_exchange", "step-log-refused", b"\x05" + events((1, ack), (1, replies["positive"])))

# Reply TEXTs for the displays: status bytes, card data with its status word, a negative reply.
texts = [
    b"P00000",
    b"P10000" + b"ABCDEFGHIJKLMN",
    b"P00000" + bytes.fromhex("3B8E800180318066B0840C016E0183009000"),
    b"P00000" + bytes(range(0x11, 0x21)) + bytes.fromhex("9000"),
    b"P00000" + b"0101101001010",
    b"N0110",
]
# The first byte picks a display modulo their count (about a hundred).
for display in range(100):
    write("fuzz_displays", f"{display:03d}", bytes([display]) + texts[display % len(texts)])

# Commands of the simulator tests, for each card the reader can hold.
commands = {
    "status": b"C10",
    "sensors": b"C11",
    "move": b"C29",
    "eeprom": b"C\xa50\x00\x20",
    "icdetect": b"CP0",
    "sle-read": b"CS3" + bytes.fromhex("00B0001E08"),
    "sle-psc": b"CS3" + bytes.fromhex("00200301031234 57".replace(" ", "")),
    "rf-activate": b"C\x600",
    "rf-state": b"C\x602",
    "rf-read": b"C\x603" + bytes.fromhex("00B0000410"),
    "cpu-reset": b"CQ0",
}
for setup in range(13):
    for name, text in commands.items():
        write("fuzz_sim_frames", f"{setup:02d}-{name}",
              bytes([setup]) + events((0, frame(text)), (1, ack)))
bad_frame = bytearray(frame(b"C10"))
bad_frame[-1] ^= 1
write("fuzz_sim_frames", "badbcc", b"\x00" + events((0, bytes(bad_frame))))
write("fuzz_sim_frames", "abandoned", b"\x00" + events((0, frame(b"C10")[:5]), (60, frame(b"C10"))))

consoles = {
    "help": "help\nstatus\neeprom",
    "sle4442": "card ic\niccard sle4442\niccard psc 12 34 56\niccard tries 1\niccard load 20 01 0A FF",
    "sle4428": "card ic\niccard sle4428\niccard protect 10 4",
    "cpu": "card ic\niccard cpu-t1\niccard emv off\nsam 3 t1\nsam 1 emv off",
    "s50": "card rf\nrfcard s50\nrfcard uid 11223344\nrfkey 1 A FFFFFFFFFFFF\nrfvalue 1 1 100",
    "s70": "card rf\nrfcard s70\nrfaccess 1 000 000 110 011\nrfblock 2 1 00112233445566778899AABBCCDDEEFF",
    "ultralight": "card rf\nrfcard ultralight\nrfpage 4 01020304",
    "typeab": "rfcard typea\nrfcard typeb\nrfstore 3 B A0A1A2A3A4A5",
    "stack": "stack 5\nbin 2\nbinfull on\ninsert\ntake\ncard gatefree",
    "records": "serial QRD640-0001\ncounter dispense 12\ncapture 007\ncounting on\nrequireinit on",
    "faults": "fault silence after 2\nfault extra 4\nclear\nfault negative 10\nclear\ndelay 20",
    "address": "address A\ndelay 0",
    "slow": "card rf\nrfcard ultralight\ndelay 20014",
}
for name, text in consoles.items():
    write("fuzz_sim_console", name, text.encode())
