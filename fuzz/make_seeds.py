#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz harness into fuzz/corpus/<harness>/seed-*, and the
fuzzer dictionaries fuzz/<harness>.dict (the option words, taken from the option rows in src/,
and the chunk ids of a WAVE file).

Each seed is a small, readable case made here: valid inputs of every kind a reader knows, and
the broken ones it must refuse. Inputs that once made a reader fail are kept beside them as
regress-* files (written by hand from a fuzzer's find, never by this script).
Run again after changing this file; it replaces the seed-* files and leaves the others alone.
"""
import glob
import os
import re
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def chunk(cid, body, size=None):
    size = len(body) if size is None else size
    pad = b"\0" if len(body) % 2 else b""
    return cid + struct.pack("<I", size) + body + pad


def fmt_body(tag, channels, rate, bits, align=None, bps=None, extensible_sub=None):
    align = channels * (bits // 8) if align is None else align
    bps = rate * align if bps is None else bps
    body = struct.pack("<HHIIHH", tag, channels, rate, bps, align, bits)
    if extensible_sub is not None:
        # cbSize, valid bits, channel mask, then the sub-format GUID (its first two bytes are the code)
        body += struct.pack("<HHI", 22, bits, 3) + struct.pack("<H", extensible_sub) + bytes(14)
    return body


def samples(n, width, step=37):
    return bytes((i * step) & 0xFF for i in range(n * width))


def wave(fmt, data, extra_chunks=b"", riff=b"RIFF", data_size=None, after_fmt=b""):
    body = b"WAVE" + extra_chunks + chunk(b"fmt ", fmt) + after_fmt + chunk(b"data", data, data_size)
    return riff + struct.pack("<I", len(body)) + body


def wave_header_seeds():
    s = {}
    pcm16 = fmt_body(1, 2, 44100, 16)
    s["pcm16-stereo"] = wave(pcm16, samples(64, 4))
    s["pcm8-mono"] = wave(fmt_body(1, 1, 8000, 8), samples(64, 1))
    s["pcm24-stereo"] = wave(fmt_body(1, 2, 48000, 24), samples(32, 6))
    s["int32-mono"] = wave(fmt_body(1, 1, 44100, 32), samples(32, 4))
    s["float32-stereo"] = wave(fmt_body(3, 2, 44100, 32), struct.pack("<8f", 0.5, -0.5, 1.0, -1.0, 2.0, 0.0, 1e-3, -3.5))
    s["float64-mono"] = wave(fmt_body(3, 1, 96000, 64), struct.pack("<4d", 0.25, -1.0, 1.5, 0.0))
    s["extensible-float32"] = wave(fmt_body(0xFFFE, 2, 48000, 32, extensible_sub=3), samples(16, 8))
    s["extensible-unknown-code"] = wave(fmt_body(0xFFFE, 2, 48000, 32, extensible_sub=7), samples(16, 8))
    s["list-chunk-odd-size-before-fmt"] = wave(pcm16, samples(8, 4), extra_chunks=chunk(b"LIST", b"INFOabc"))
    s["fact-chunk-between"] = wave(pcm16, samples(8, 4), after_fmt=chunk(b"fact", struct.pack("<I", 8)))
    s["tkxh-64bit-size"] = wave(pcm16, samples(8, 4), after_fmt=chunk(b"tkxh", struct.pack("<QI", 32, 0)))
    s["rf64-ds64"] = wave(pcm16, samples(8, 4), riff=b"RF64", data_size=0xFFFFFFFF,
                          extra_chunks=chunk(b"ds64", struct.pack("<QQQI", 80, 32, 8, 0)))
    s["data-size-unknown-zero"] = wave(pcm16, samples(8, 4), data_size=0)
    s["data-size-unknown-all-ones"] = wave(pcm16, samples(8, 4), data_size=0xFFFFFFFF)
    s["data-size-beyond-file"] = wave(pcm16, samples(8, 4), data_size=1 << 30)
    s["fmt-short-body"] = wave(pcm16[:12], samples(8, 4))
    s["fmt-huge-size"] = b"RIFF\x24\0\0\0WAVEfmt \xf0\xff\xff\xff" + pcm16
    s["data-before-fmt"] = b"RIFF\x24\0\0\0WAVE" + chunk(b"data", samples(4, 4)) + chunk(b"fmt ", pcm16)
    s["narrow-block-align"] = wave(fmt_body(1, 2, 44100, 16, align=2), samples(8, 4))
    # metadata chunks: a bext v2 with a coding history, iXML, INFO; markers with labels, a sampler
    # loop and a chunk not known behind the data; and the broken ones
    bext = (b"Take 5".ljust(256, b"\0") + b"Field".ljust(32, b"\0") + bytes(32) + b"2024-01-02" + b"10:11:12" +
            struct.pack("<QH", 172800000, 2) + bytes(64) + struct.pack("<5h", -2300, 500, -100, -1500, -1800) +
            bytes(180) + b"A=PCM,F=48000,W=24,M=stereo\r\n")
    markers = (chunk(b"cue ", struct.pack("<I", 2) + struct.pack("<II4sIII", 1, 4, b"data", 0, 0, 4) +
                     struct.pack("<II4sIII", 2, 6, b"data", 0, 0, 6)) +
               chunk(b"LIST", b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"one\0") +
                     chunk(b"note", struct.pack("<I", 2) + b"two\0") +
                     chunk(b"ltxt", struct.pack("<II", 2, 2) + b"rgn " + bytes(8) + b"region")))
    smpl = chunk(b"smpl", bytes(28) + struct.pack("<II", 1, 0) + struct.pack("<6I", 0, 0, 2, 5, 0, 0))
    kept = (pcm16, samples(8, 4))
    s["metadata-bext-ixml-info"] = wave(*kept, extra_chunks=chunk(b"bext", bext) + chunk(b"iXML", b"<BWFXML/>") +
                                        chunk(b"LIST", b"INFO" + chunk(b"INAM", b"title\0")))
    s["metadata-markers-behind-data"] = wave(*kept) + markers + smpl + chunk(b"abcd", b"raw")
    s["metadata-bext-short"] = wave(*kept, extra_chunks=chunk(b"bext", bext[:300]))
    s["metadata-bext-history-4gb"] = wave(*kept, extra_chunks=chunk(b"bext", bext, size=0xFFFFFFF0))
    s["metadata-ixml-not-xml"] = wave(*kept, extra_chunks=chunk(b"iXML", b"\xff\xfe<not"))
    s["metadata-cue-count-too-large"] = wave(*kept) + chunk(b"cue ", struct.pack("<I", 1000) + bytes(24))
    s["metadata-behind-data-cut-short"] = wave(*kept) + chunk(b"LIST", b"INFO" + chunk(b"INAM", b"x\0"))[:-3] + b"\0"
    s["wide-block-align"] = wave(fmt_body(1, 1, 44100, 16, align=6), samples(8, 6))
    s["bytes-per-second-wrong"] = wave(fmt_body(1, 2, 44100, 16, bps=1234), samples(8, 4))
    s["three-channels"] = wave(fmt_body(1, 3, 44100, 16), samples(8, 6))
    s["twelve-bit"] = wave(fmt_body(1, 1, 44100, 12, align=2), samples(8, 2))
    s["rate-zero"] = wave(fmt_body(1, 2, 0, 16), samples(8, 4))
    # 8-bit mono at 536870911 Hz, no data: a header that once asked for gigabytes of buffers
    s["rate-536870911-no-data"] = bytes.fromhex(
        "524946462400000057415645666d74201000000001000100ffffff1fffffff1f010008006461746100000000")
    s["not-riff"] = b"RIFX" + bytes(40)
    s["riff-not-wave"] = b"RIFF\x04\0\0\0AVI "
    s["truncated-in-fmt"] = wave(pcm16, b"")[:30]
    s["empty"] = b""
    return s


def codec_seeds():
    # format: tag (2), channels selector, bits selector, align selector, align (2), sub-format (2), flags
    def fmt(tag, ch_sel, bits_sel, align_sel=0, align=0, sub=0, flags=0):
        return struct.pack("<HBBBHHB", tag, ch_sel, bits_sel, align_sel, align, sub, flags)
    # bits selector: index into 8, 16, 24, 32, 64, 32, 16, 24; channel selector: 0 mono, 1 stereo
    ramp = bytes(range(256))
    extremes16 = struct.pack("<8h", 32767, -32768, -32767, 0, 1, -1, 12345, -12345)
    s = {
        "u8-mono": fmt(1, 0, 0) + ramp,
        "s16-stereo": fmt(1, 1, 1) + extremes16,
        "s16-stereo-half-step": fmt(1, 1, 1, flags=1) + extremes16,
        "s24-stereo": fmt(1, 1, 2) + ramp[:240],
        "s32-mono": fmt(1, 0, 3) + struct.pack("<4i", 2147483647, -2147483648, 0, -1),
        "f32-stereo": fmt(3, 1, 3) + struct.pack("<6f", 0.5, -0.5, float("inf"), float("-inf"), float("nan"), 3.0),
        "f64-mono": fmt(3, 0, 4) + struct.pack("<4d", 1e308, -1e308, float("nan"), 0.5),
        "extensible-sub-float": fmt(0xFFFE, 1, 3, sub=3) + ramp[:64],
        "s32-unknown-tag": fmt(7, 1, 3) + ramp[:64],
        "padded-align": fmt(1, 0, 1, align_sel=0xC0, align=5) + ramp[:100],
        "narrow-align": fmt(1, 1, 2, align_sel=0xC0, align=2) + ramp[:100],
        "zero-align": fmt(1, 1, 1, align_sel=0xC0, align=0) + ramp[:64],
        "odd-bits": fmt(1, 0, 0xFC) + ramp[:64],
        "channels-zero": fmt(1, 0xF0, 1) + ramp[:64],
    }
    return s


def options_seeds():
    def line(*words):
        return "\n".join(words).encode()
    s = {
        "copy": line("in.wav", "null"),
        "copy-to-stdout": line("in.wav", "stdout"),
        "nosignal-sine": line("-addsin", "1", "1000", "0", "1", "nosignal", "null"),
        "volume-fades": line("-vol", "0.5", "-fin", "0.1", "-fout", "0.1", "in.wav", "null"),
        "iir-filters": line("-iir_lpf", "1000", "-iir_bpf", "300", "3400", "-demp", "in.wav", "null"),
        "shelves-peak": line("-sveq_l", "100", "6", "-sveq_h", "8000", "-4", "-pkeq", "1000", "3", "2",
                             "in.wav", "null"),
        "fir-filters": line("-fir_lpf", "2000", "-fir_eq", "in.wav", "null"),
        "compressor": line("-comp", "4", "-12", "20", "100", "0", "in.wav", "null"),
        "normaliser": line("-normal", "-1", "in.wav", "null"),
        "dither-16": line("-bit16", "-dither", "0.5", "in.wav", "null"),
        "bit-depths": line("-bit24", "-bit32float", "-bit8", "in.wav", "null"),
        "mix-dc": line("-mix", "0.5", "-autoofs", "1", "-ofs", "1", "-1", "in.wav", "null"),
        "adaptive": line("-adp_detail", "0.5", "127", "50", "2", "-100", "in.wav", "null"),
        "subband-gate": line("-ngate_sb", "-40", "in.wav", "null"),
        "resample-48k": line("-rsmp", "in48.wav", "null"),
        "mixfile": line("-mixfile", "1", "0.25", "0", "0", "in.wav", "in.wav", "null"),
        "mixfile-wrong-rate": line("-mixfile", "1", "0.25", "0", "0", "mono8.wav", "in.wav", "null"),
        "cut-split": line("-cut", "0:00:00.1", "0:00:00.05", "-split", "1", "in.wav", "out.wav"),
        "raw-format": line("-format", "1", "8000", "1", "8", "1", "nosignal", "null"),
        "text-output": line("-text", "in.wav", "out.txt"),
        "config-file": line("-cfg", "cfg.txt", "in.wav", "null"),
        "name-list": line("-outfile", "names.txt", "-split", "1", "in.wav", "out.wav"),
        "info": line("-info", "in.wav"),
        "input-is-output": line("in.wav", "in.wav"),
        "unknown-option": line("-nonsense", "in.wav", "null"),
        "missing-names": line("-vol", "0.5"),
        "stdin-empty": line("stdin", "null"),
        "huge-numbers": line("-vol", "1e999", "-shift", "-1e999", "-buf", "99999999999", "in.wav", "null"),
    }
    return s


def argument_source_seeds():
    return {
        "config-lines": b"# comment\n-vol 0.5\n   -iir_lpf 1000   \r\n\n-bit24\n",
        "quoted-words": b'-exec "my encoder %1" -udef1 "a b"x "unterminated',
        "mapping-comments": b"-vol 0.5 # the rest goes\n-fin 1\r\n#whole line\n",
        "name-lines": b"first.wav\n  second.wav  \n\nthird.wav",
        "zero-byte-inside": b"-vol 0.5\0hidden\n-fin 1\n",
        "long-word": b"-udef1 " + b"w" * 300 + b"\n",
        "long-line": b"-udef1 " + b"x " * 600 + b"\n",
        "many-words": b"w " * 300,
        "many-names": b"".join(b"name%d.wav\n" % i for i in range(140)),
        "long-name": b"n" * 300 + b"\n",
        "empty": b"",
    }


def option_words():
    words = set()
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    for path in glob.glob(os.path.join(src, "**", "*.cpp"), recursive=True):
        with open(path, encoding="utf-8") as f:
            words.update(re.findall(r'\.word = "(-[^"]+)"', f.read()))
    # names with a meaning of their own, and the files the harness's folder holds
    words.update(["nosignal", "stdin", "stdout", "null", "waveout", "-info", "-cfg", "in.wav", "in48.wav",
                  "mono8.wav", "cfg.txt", "names.txt", "1e999", "2147483647", "0:00:01"])
    return sorted(words)


def write_dict(name, entries):
    path = os.path.join(os.path.dirname(ROOT), name + ".dict")
    with open(path, "w", encoding="ascii") as f:
        f.write("# made by make_seeds.py\n")
        for e in entries:
            f.write('"%s"\n' % "".join(c if 32 <= ord(c) < 127 and c not in '"\\' else "\\x%02x" % ord(c)
                                        for c in e))


def flac_block(kind, body, last=False):
    return bytes([(0x80 if last else 0) | kind]) + struct.pack(">I", len(body))[1:] + body


def flac_file(blocks):
    # STREAMINFO of one second of 16-bit stereo at 44100 Hz, then the blocks; no frames follow
    info = struct.pack(">HH", 4096, 4096) + bytes(6) + struct.pack(">Q", (44100 << 44) | (1 << 41) | (15 << 36) | 44100)
    info += bytes(16)
    out = b"fLaC" + flac_block(0, info, last=not blocks)
    for i, (kind, body) in enumerate(blocks):
        out += flac_block(kind, body, last=i == len(blocks) - 1)
    return out


def vorbis_comment(entries):
    body = struct.pack("<I", 6) + b"seeder" + struct.pack("<I", len(entries))
    for e in entries:
        body += struct.pack("<I", len(e)) + e
    return body


def picture(mime, data):
    return (struct.pack(">II", 3, len(mime)) + mime + struct.pack(">I", 5) + b"cover" + struct.pack(">IIII", 1, 1, 24, 0) +
            struct.pack(">I", len(data)) + data)


def cuesheet(tracks, lead_out, is_cd=True):
    body = bytes(128) + struct.pack(">Q", 88200) + bytes([0x80 if is_cd else 0]) + bytes(258) + bytes([len(tracks) + 1])
    for number, offset, indices in tracks:
        body += struct.pack(">QB", offset, number) + bytes(12) + bytes(14) + bytes([len(indices)])
        for index_offset, index_number in indices:
            body += struct.pack(">QB", index_offset, index_number) + bytes(3)
    body += struct.pack(">QB", lead_out, 170 if is_cd else 255) + bytes(12) + bytes(14) + bytes([0])
    return body


def flac_metadata_seeds():
    s = {}
    comments = (4, vorbis_comment([b"TITLE=The Title", b"ARTIST=An Artist", b"ARTIST=Second", b"DATE=2024"]))
    s["comments"] = flac_file([comments])
    s["comments-picture-cuesheet"] = flac_file([comments, (6, picture(b"image/png", b"\x89PNG....")),
                                                (5, cuesheet([(1, 0, [(0, 1)]), (2, 22050, [(0, 0), (588, 1)])], 44100))])
    s["cuesheet-not-cd"] = flac_file([(5, cuesheet([(1, 100, [(0, 1)])], 30000, is_cd=False))])
    s["comment-without-equals"] = flac_file([(4, vorbis_comment([b"NOEQUALS", b"=empty name", b"A="]))])
    s["comment-count-too-large"] = flac_file([(4, struct.pack("<I", 0) + struct.pack("<I", 1000000))])
    s["picture-length-past-block"] = flac_file([(6, struct.pack(">II", 3, 0xFFFFFF) + b"x")])
    s["cuesheet-tracks-past-block"] = flac_file([(5, bytes(128 + 8 + 259) + bytes([99]))])
    return s


def main():
    write_dict("options", ["\n" + w + "\n" for w in option_words()])
    write_dict("wave_header", ["RIFF", "RF64", "BW64", "WAVE", "fmt ", "data", "ds64", "tkxh", "LIST",
                               "\xfe\xff", "\xff\xff\xff\xff", "bext", "iXML", "axml", "cue ", "adtl", "labl",
                               "note", "ltxt", "INFO", "smpl", "JUNK"])
    sets = {
        "wave_header": wave_header_seeds(),
        "sample_codec": codec_seeds(),
        "options": options_seeds(),
        "argument_sources": argument_source_seeds(),
        "flac_metadata": flac_metadata_seeds(),
    }
    for harness, seeds in sets.items():
        folder = os.path.join(ROOT, harness)
        os.makedirs(folder, exist_ok=True)
        for name in os.listdir(folder):
            if name.startswith("seed-"):
                os.remove(os.path.join(folder, name))
        for name, data in seeds.items():
            with open(os.path.join(folder, "seed-" + name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
