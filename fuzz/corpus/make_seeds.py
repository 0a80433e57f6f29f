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
    "ends": "fault hang after 3\nclear\nhangup\nexit 3",
}
for name, text in consoles.items():
    write("fuzz_sim_console", name, text.encode())

# The files a technician opens, good and bad, as the documentation and the parsers' tests show them.
for folder in ["fuzz_sequence", "fuzz_mifare_dump", "fuzz_key_file", "fuzz_memory_image",
               "fuzz_settings"]:
    for old in pathlib.Path(folder).glob("seed-*.bin"):
        old.unlink()

write("fuzz_sequence", "inspection", pathlib.Path("../../docs/inspection.seq").read_bytes())
sequences = {
    "every-kind": "# an inspection\n\nset cmbAddress640 \"3\"   # 卡机地址\n"
                  "set Text1 \"a \\\"quoted\\\" \\\\ \\* star\\n\"\n"
                  "press InitBtn  # 初始化\n    answer yes\n"
                  "    expect box information \"初始化\" \"序列号: *\"\n"
                  "    dialog ResetOptionForm\n        set Option1 \"on\"\n        press OKBtn\n"
                  "    end\n    expect frame \"C0\\x30*\" positive \"0*\"\n"
                  "repeat 2\n  press GetStatusBtn\n    expect any\n  pause 250\nend\r\n",
    "continuous": "press OpenTestFormBtn                     # 连续测试\n"
                  "    dialog PopOptionForm\n        set LianXuText \"20\"\n"
                  "        press RCommand\n"
                  "        wait RunSummaryLabel \"*停止原因: 达到设定次数*\" 300\n"
                  "        press Command1\n    end\n",
    "frames": "press CardStatusBtn\n    expect frame \"C10\" negative \"0*\"\n"
              "    expect frame \"C\\xF2\" dataerror\n    expect frame \"C*\" timeout\n"
              "    expect box warning \"*\" \"*\"\n    answer cancel\n",
    "nested": "repeat 3\n  repeat 100000\n    pause 1\n  end\nend\n",
    "unclosed": "repeat 2\n  press CardStatusBtn\n",
    "unknown-control": "press NoSuchButton\n",
    "unknown-window": "press CardStatusBtn\n    dialog NoSuchWindow\n    end\n",
    "bad-escape": "set Text1 \"\\q\"\n",
    "empty": "# nothing\n\n",
}
for name, text in sequences.items():
    write("fuzz_sequence", name, text.encode())
write("fuzz_sequence", "not-utf8", b"press CardStatusBtn\n# \xC3\x28\npause 5\n")


def text_dump(sectors, unknown=()):
    out = b""
    for s in sectors:
        out += b"+Sector: %d\n" % s
        for b in range(4 if s < 32 else 16):
            if (s, b) in unknown:
                out += b"-" * 32 + b"\n"
            elif b == (3 if s < 32 else 15):
                out += b"FFFFFFFFFFFFFF078069FFFFFFFFFFFF\n"
            else:
                out += bytes([s, b]).hex().upper().encode() * 8 + b"\n"
    return out


write("fuzz_mifare_dump", "text-1k", text_dump(range(16)))
write("fuzz_mifare_dump", "text-4k", b"\xEF\xBB\xBF" + text_dump(range(40), {(33, 2)}))
write("fuzz_mifare_dump", "text-partial", text_dump([0, 5], {(5, 1)}).replace(b"FF07", b"----", 1))
write("fuzz_mifare_dump", "text-short-sector", b"+Sector: 0\n" + b"00" * 16 + b"\n")
write("fuzz_mifare_dump", "text-twice", text_dump([1, 1]))
write("fuzz_mifare_dump", "text-bad-number", b"+Sector: 40\n")
binary = bytearray(1024)
for s in range(16):
    if s % 3:
        binary[s * 64 + 48: s * 64 + 64] = bytes.fromhex("A0A1A2A3A4A5FF078069000000000000")
write("fuzz_mifare_dump", "binary-1k", bytes(binary))
write("fuzz_mifare_dump", "binary-4k", bytes(binary) * 4)
write("fuzz_mifare_dump", "binary-odd", bytes(1000))
# A card whose block 0 starts like a text dump, as a text dump: its image must read back.
write("fuzz_mifare_dump", "text-block0-mark",
      text_dump(range(16)).replace(b"00000000000000000000000000000000",
                                   b"+Sector: 0\n\n\n\n\n\n".hex().upper().encode(), 1))

write("fuzz_key_file", "demo", pathlib.Path("../../docs/demo.keys").read_bytes())
write("fuzz_key_file", "comments", b"\xEF\xBB\xBF# keys\r\nFFFFFFFFFFFF  # default\n\n"
                                   b"a0a1a2a3a4a5\nFFFFFFFFFFFF\n")
write("fuzz_key_file", "short", b"FFFFFFFFFFF\n")
write("fuzz_key_file", "not-hex", b"FFFFFFFFFFFF\nGGGGGGGGGGGG\n")

# Byte 0 picks the card: SLE4442, SLE4428, Ultralight, then the 24CXX sizes.
sizes = [256, 1024, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768]
for pick, size in enumerate(sizes):
    write("fuzz_memory_image", f"card-{pick}", bytes([pick]) + bytes(range(256)) * (size // 256)
          + bytes(range(size % 256)))
write("fuzz_memory_image", "short", bytes([0]) + bytes(255))
write("fuzz_memory_image", "long", bytes([2]) + bytes(65))

eeprom = b"7V10ER220002" + b"0" * 20
settings = "# qrdtool 读卡器参数备份。\nformat = 1\n\n"
for i, byte in enumerate(eeprom):
    settings += f"# 字节 {i:02X}\neeprom.{i:02X} = {byte:02X}\n"
settings += ("\n# 卡机配置状况\nconfig = 37563130455232323030\nserial = QRD-A-0001\n"
             "counter.dispense = 00001234\ncounter.ic = 00000056\ncounter.rf = 00000000\n"
             "counter.capture = 07A\n")
write("fuzz_settings", "good", settings.encode())
write("fuzz_settings", "skipped", settings.replace("eeprom.05 = 52", "# 跳过: eeprom.05 = 99")
      .replace("serial = QRD-A-0001", "# 跳过: serial = QRD\tA").encode())
write("fuzz_settings", "crlf", settings.replace("\n", "\r\n").encode())
write("fuzz_settings", "newer", settings.replace("format = 1", "format = 2").encode())
write("fuzz_settings", "twice", (settings + "serial = OTHER\n").encode())
write("fuzz_settings", "missing", settings.replace("eeprom.05 = 52", "# gone").encode())
write("fuzz_settings", "bad-value", settings.replace("eeprom.05 = 52", "eeprom.05 = G2").encode())

# History events as a store hands them back: kind byte, serial, command, code, detail, data,
# fields split by 0x1F and events by 0x1E (the kinds' order is the program's HistoryKind).
KIND = {"connection-opened": 0, "serial-read": 2, "negative-reply": 3, "line-fault": 4,
        "counters-read": 6, "configuration-read": 7, "eeprom-read": 8, "eeprom-written": 9,
        "continuous-run": 12, "sequence-run": 13, "configuration-written": 17}


def leb128(n):
    out = b""
    while True:
        low = n & 0x7F
        n >>= 7
        out += bytes([low | 0x80 if n else low])
        if not n:
            return out


def event(kind, serial=b"", command=b"", code=b"", detail=b"", data=b""):
    return b"\x1f".join([bytes([KIND[kind]]), serial, command, code, detail, data])


run = event("continuous-run", b"QRD640-0001", b"", b"negative-reply",
            b'{"cycles":3,"stop_reason":"negative-reply","errors":[{"cycle":4,"command":"32 32",'
            b'"code":"45"}],"start_ms":1000,"end_ms":5000}',
            b"".join(leb128(ms) for ms in (1000, 1020, 998)))
counters = event("counters-read", b"QRD640-0001", b"A1 30", b"",
                 '{"selector":"0","value":"30 30 31 32"}'.encode())
write("fuzz_history_events", "page", b"\x1e".join([
    event("connection-opened"), event("negative-reply", b"", b"30 31", b"45"),
    event("serial-read", b"QRD640-0001"), run, counters,
    event("sequence-run", b"QRD640-0001", b"", "通过".encode(), b'{"file":"a.seq"}',
    bytes([0]) + leb128(12) + bytes([1]) + leb128(300))]))
write("fuzz_history_events", "nul", event("negative-reply", b"QRD\x001", b"30 31", b"\x005"))
write("fuzz_history_events", "cut-off", event("continuous-run", b"Q", data=b"\xff\xff"))
# A service report's rows: the parameters read and written (the configuration's bytes too), a
# run stopped by the reader and a failed sequence, the verdict's inputs.
write("fuzz_history_events", "report", b"\x1e".join([
    event("serial-read", b"QRD640-0002"),
    event("configuration-read", b"QRD640-0002", b"A3 30", b"",
          b'{"value":"37 56 31 30 45 52 32 32 30 30"}'),
    event("eeprom-read", b"QRD640-0002", b"A4 30", b"", b'{"start":16,"value":"01 02"}'),
    event("eeprom-written", b"QRD640-0002", b"A4 31", b"",
          b'{"start":17,"before":"02","after":"7F"}'),
    event("eeprom-written", b"QRD640-0002", b"A4 31", b"", b'{"start":8,"after":"31 31"}'),
    event("configuration-written", b"QRD640-0002", b"A4 31", b"",
          b'{"start":8,"before":"30 30","after":"31 31"}'),
    run.replace(b"QRD640-0001", b"QRD640-0002"),
    event("sequence-run", b"QRD640-0002", b"", "失败".encode(), b'{"file":"b.seq","steps":2}',
          bytes([0]) + leb128(12) + bytes([1]) + leb128(300)),
    event("line-fault", b"QRD640-0002", b"32 30", b"timeout")]))
# Configuration writes whose place is missing or runs past the parameters' end.
write("fuzz_history_events", "config-place", b"\x1e".join([
    event("serial-read", b"QRD640-0003"),
    event("eeprom-written", b"QRD640-0003", b"A4 31", b"", b'{"start":31,"after":"31"}'),
    event("configuration-written", b"QRD640-0003", b"A4 31", b"",
          b'{"before":"30","after":"31"}'),
    event("configuration-written", b"QRD640-0003", b"A4 31", b"",
          b'{"start":31,"before":"30 30","after":"31 31"}')]))
