#!/usr/bin/env python3
"""Writes the seed corpora under corpus/<target>/ (run from anywhere).

The seeds are the edge cases the fuzzer should start from: each row boundary
of the well-formed UTF-8 table, every kind of ill-formed sequence, the ASCII
word boundaries of the module's fast path, and friend entries. The user-id
seeds are not here: the build writes them from tests/reference/user_id_cases.h.
Rerunning rewrites the same files.
"""
import pathlib
import struct

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"


def write(target, name, data):
    folder = ROOT / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def utf8_seeds():
    s = {}
    s["empty"] = b""
    s["nul"] = b"\x00"
    s["nul_inside"] = b"a\x00b\x00\x00c"
    for n in (1, 7, 8, 9, 15, 16, 17, 24):
        s[f"ascii_{n}"] = (b"Quorvel Civ galaxy!" * 2)[:n]
    # A multi-byte sequence at each position around the 8-byte words.
    for pos in (6, 7, 8, 9):
        s[f"two_byte_at_{pos}"] = b"x" * pos + "é".encode() + b"tail"
        s[f"four_byte_at_{pos}"] = b"x" * pos + "😀".encode() + b"tail"
    # The first and last code point of every row of the table.
    for lo, hi in [(0x0000, 0x007F), (0x0080, 0x07FF), (0x0800, 0x0FFF), (0x1000, 0xCFFF),
                   (0xD000, 0xD7FF), (0xE000, 0xFFFF), (0x10000, 0x3FFFF), (0x40000, 0xFFFFF),
                   (0x100000, 0x10FFFF)]:
        for cp in (lo, hi):
            s[f"cp_{cp:06X}"] = chr(cp).encode("utf-8", "surrogatepass")
    s["mixed"] = "Grüße, 世界! 😀 ok".encode()
    s["emoji_zwj_family"] = "👨‍👩‍👧‍👦".encode()
    s["emoji_flag"] = "🇫🇷🇯🇵".encode()
    s["cjk"] = "我的银河系正在等待".encode()
    invalid = {
        "lone_80": b"\x80", "lone_BF": b"\xBF", "after_ascii_80": b"abcdefgh\x80",
        "overlong_C0_80": b"\xC0\x80", "overlong_C1_BF": b"\xC1\xBF",
        "overlong_E0_80_80": b"\xE0\x80\x80", "overlong_E0_9F_BF": b"\xE0\x9F\xBF",
        "overlong_F0_80_80_80": b"\xF0\x80\x80\x80", "overlong_F0_8F_BF_BF": b"\xF0\x8F\xBF\xBF",
        "surrogate_D800": b"\xED\xA0\x80", "surrogate_DFFF": b"\xED\xBF\xBF",
        "surrogate_pair_encoded": b"\xED\xA0\xBD\xED\xB8\x80",
        "above_10FFFF": b"\xF4\x90\x80\x80", "lead_F5": b"\xF5\x80\x80\x80",
        "lead_F7": b"\xF7\xBF\xBF\xBF", "lead_F8": b"\xF8\x88\x80\x80\x80",
        "lead_FC": b"\xFC\x84\x80\x80\x80\x80", "lead_FE": b"\xFE", "lead_FF": b"\xFF",
        "trunc_C2": b"\xC2", "trunc_E0_A0": b"\xE0\xA0", "trunc_E1_80": b"\xE1\x80",
        "trunc_F0_90_80": b"\xF0\x90\x80", "trunc_F4_8F_BF": b"\xF4\x8F\xBF",
        "trunc_after_ascii": b"abcdefgh\xE2\x82",
        "bad_second_C2_41": b"\xC2\x41", "bad_second_E1_41_80": b"\xE1\x41\x80",
        "bad_third_E1_80_41": b"\xE1\x80\x41", "bad_fourth_F1_80_80_41": b"\xF1\x80\x80\x41",
        "bad_second_C2_C0": b"\xC2\xC0", "high_bit_mid_word": b"abc\xE9defgh",
    }
    s.update({f"invalid_{k}": v for k, v in invalid.items()})
    return s


def utf16_seeds():
    """Each seed is read both as bytes and as little-endian UTF-16 units."""
    def units(*values):
        return b"".join(struct.pack("<H", v) for v in values)
    return {
        "empty": b"",
        "ascii_units": "Quorvel Civ galaxy!".encode("utf-16-le"),
        "pair": units(0xD83D, 0xDE00),
        "lone_high": units(0x61, 0xD83D, 0x62),
        "lone_low_then_high": units(0xDE00, 0xD83D),
        "escapes": units(0xDC80, 0xDCFF, 0xDCC0, 0xDC80),
        "pair_with_escape_low": units(0xD800, 0xDC80),
        "nul_units": units(0x0000, 0x0041, 0x0000),
        "every_length": units(0x7F, 0x80, 0x7FF, 0x800, 0xFFFF),
        "ill_formed_bytes": b"bad\xff\xfe\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80",
        "well_formed_bytes": "café € 😀".encode(),
    }


def entry(uid, status, name, avatar):
    return struct.pack("<Qi", uid, status) + bytes([len(name)]) + name + avatar


def friend_entry_seeds():
    return {
        "all_zero": entry(0, 0, b"", b""),
        "typical": entry(80351110224678912, 1, b"Alice", b"https://cdn.discordapp.com/avatars/1/a.png"),
        "separators": entry(2**64 - 1, -2**31, b"tab\there\nnew\rcr", b"\t\n\r"),
        "unicode": entry(1, 2**31 - 1, "Grüße 😀 世界".encode(), b""),
        "nul_and_invalid": entry(123, -1, b"a\x00b\xff\xc0", b"\x80\x00"),
        "short": b"\x01\x02\x03",
    }


for target, seeds in (("fuzz_utf8", utf8_seeds()), ("fuzz_utf16", utf16_seeds()),
                      ("fuzz_friend_entry", friend_entry_seeds())):
    for name, data in seeds.items():
        write(target, name, data)
