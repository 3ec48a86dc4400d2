#!/usr/bin/env python3
"""Walks the chunks of a WAVE file on its own (RIFF, RF64 or BW64) and prints its metadata, one
field a line as key=value, then what ffprobe reads of the same file with the prefix "ffprobe.".
Text fields are printed with their NULs stripped; CR and LF as \\r and \\n."""
import json
import struct
import subprocess
import sys


def text(b):
    return b.split(b'\0', 1)[0].decode('latin-1').replace('\r', '\\r').replace('\n', '\\n')


def walk(path):
    d = open(path, 'rb').read()
    assert d[8:12] == b'WAVE', 'no WAVE'
    out, i, ids = [], 12, []
    while i + 8 <= len(d):
        cid, n = d[i:i + 4], struct.unpack('<I', d[i + 4:i + 8])[0]
        b = d[i + 8:i + 8 + n]
        ids.append(cid.decode('latin-1'))
        if cid == b'fmt ':
            tag, ch, rate = struct.unpack('<HHI', b[:8])
            out.append('rate=%d' % rate)
            out.append('channels=%d' % ch)
            block_align = struct.unpack('<H', b[12:14])[0]
        elif cid == b'data':
            out.append('frames=%d' % (n // block_align))
        elif cid == b'bext':
            out.append('bext.description=' + text(b[0:256]))
            out.append('bext.originator=' + text(b[256:288]))
            out.append('bext.originator_reference=' + text(b[288:320]))
            out.append('bext.origination_date=' + text(b[320:330]))
            out.append('bext.origination_time=' + text(b[330:338]))
            out.append('bext.time_reference=%d' % struct.unpack('<Q', b[338:346])[0])
            out.append('bext.version=%d' % struct.unpack('<H', b[346:348])[0])
            out.append('bext.coding_history=' + text(b[602:]))
        elif cid == b'iXML':
            out.append('iXML=' + text(b))
        elif cid == b'cue ':
            for k in range(struct.unpack('<I', b[:4])[0]):
                cue_id, _, chunk_id, _, _, offset = struct.unpack('<II4sIII', b[4 + 24 * k:28 + 24 * k])
                out.append('cue.%d=%d' % (cue_id, offset))
        elif cid == b'LIST':
            kind, j = b[:4], 4
            while j + 8 <= len(b):
                sid, m = b[j:j + 4], struct.unpack('<I', b[j + 4:j + 8])[0]
                sb = b[j + 8:j + 8 + m]
                if kind == b'adtl' and sid == b'labl':
                    out.append('labl.%d=%s' % (struct.unpack('<I', sb[:4])[0], text(sb[4:])))
                elif kind == b'INFO':
                    out.append('INFO.%s=%s' % (sid.decode('latin-1'), text(sb)))
                j += 8 + m + (m & 1)
        i += 8 + n + (n & 1)
    out.insert(0, 'chunks=' + ','.join(ids))
    return out


def probe(path):
    r = subprocess.run(['ffprobe', '-v', 'error', '-show_entries', 'format_tags:stream=sample_rate,duration_ts',
                        '-of', 'json', path], capture_output=True, text=True, check=True)
    j = json.loads(r.stdout)
    out = ['ffprobe.rate=' + j['streams'][0]['sample_rate'], 'ffprobe.frames=%d' % j['streams'][0]['duration_ts']]
    for k, v in sorted(j.get('format', {}).get('tags', {}).items()):
        out.append('ffprobe.%s=%s' % (k, v.replace('\r', '\\r').replace('\n', '\\n')))
    return out


for line in walk(sys.argv[1]) + probe(sys.argv[1]):
    print(line)
