/*
 * Parses WAVE bytes held in memory so that tests can inspect them. parse_wave walks the chunks up
 * to the sample data, collecting format fields and any 64-bit sizes on the way, then hands what
 * follows the samples to trailing_chunks. The chunks it gathers, in file order, are what the
 * lookup and layout methods work on. parse_bext is a separate step that decodes the body of one
 * chunk.
 */
#include "wave_reader.h"

#include "test_support.h"

namespace tk {

namespace {

// The casts to uint8_t keep bytes of 0x80 and above from being sign-extended into the other half.
// The caller must ensure that at + 1 is inside the string.
uint16_t le16_at(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

bool id_at(const std::string& s, size_t at, const char* id) { return s.compare(at, 4, id) == 0; }

// Bytes above 0x7E fail whether char is signed (they are negative) or unsigned.
bool printable_id(const std::string& s, size_t at)
{
    for (size_t i = 0; i < 4; ++i)
        if (s[at + i] < 0x20 || s[at + i] > 0x7E)
            return false;
    return true;
}

// The chunks from `at` on when they fill the rest of `file` exactly; false otherwise.
bool trailing_chunks(const std::string& file, size_t at, std::vector<WaveChunk>& out)
{
    // Chunks are gathered here first, so a failed attempt leaves `out` untouched.
    std::vector<WaveChunk> found;
    while (at < file.size()) {
        if (file.size() - at < 8 || !printable_id(file, at))
            return false;
        const uint64_t size = get32(file, at + 4);
        if (size > file.size() - at - 8)
            return false;
        found.push_back(WaveChunk{file.substr(at, 4), at, file.substr(at + 8, static_cast<size_t>(size)), true});
        // Skips header, body and pad: a size of 3 advances by 8 + 3 + 1 = 12. If the pad byte is
        // absent, `at` passes the end and the check below fails.
        at += 8 + static_cast<size_t>(size + (size & 1u));
    }
    if (at != file.size() || found.empty())
        return false;
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

// Text that fills the whole width has no NUL; find then gives npos and all of it is kept.
std::string text_at(const std::string& s, size_t at, size_t width)
{
    std::string t = s.substr(at, width);
    return t.substr(0, t.find('\0'));
}

}  // namespace

// Returns the first match, or null. The pointer goes into `chunks`, so it lasts only while that
// vector is unchanged.
const WaveChunk* WaveFile::chunk(const std::string& id) const
{
    for (const WaveChunk& c : chunks)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The data chunk is not in `chunks`, so its name is inserted before the first chunk marked
// after_data, or at the end: "fmt ,data,LIST".
std::string WaveFile::layout() const
{
    std::string out;
    bool data_named = false;
    for (const WaveChunk& c : chunks) {
        if (c.after_data && !data_named) {
            out += out.empty() ? "data" : ",data";
            data_named = true;
        }
        out += (out.empty() ? "" : ",") + c.id;
    }
    if (!data_named)
        out += out.empty() ? "data" : ",data";
    return out;
}

BextFields parse_bext(const std::string& b)
{
    BextFields x;
    // A body shorter than the 602 fixed bytes gives default fields, which also keeps the fixed
    // offsets below in range.
    if (b.size() < 602)
        return x;
    x.description = text_at(b, 0, 256);
    x.originator = text_at(b, 256, 32);
    x.originator_reference = text_at(b, 288, 32);
    x.date = text_at(b, 320, 10);
    x.time = text_at(b, 330, 8);
    x.time_reference = get64(b, 338);
    x.version = le16_at(b, 346);
    x.loudness_value = static_cast<int16_t>(le16_at(b, 412));
    x.loudness_range = static_cast<int16_t>(le16_at(b, 414));
    x.max_true_peak = static_cast<int16_t>(le16_at(b, 416));
    x.max_momentary = static_cast<int16_t>(le16_at(b, 418));
    x.max_short_term = static_cast<int16_t>(le16_at(b, 420));
    x.coding_history = text_at(b, 602, b.size() - 602);
    return x;
}

WaveFile parse_wave(const std::string& file)
{
    WaveFile w;
    if (file.size() < 12 || !id_at(file, 8, "WAVE"))
        return w;
    w.rf64 = id_at(file, 0, "RF64") || id_at(file, 0, "BW64");
    if (!w.rf64 && !id_at(file, 0, "RIFF"))
        return w;
    w.riff_size = get32(file, 4);
    bool have_format = false;
    uint64_t big_size = 0;
    // every chunk: an id, a 32-bit size, the body and a pad byte after an odd size
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = get32(file, at + 4);
        const size_t body = at + 8;
        const size_t held = file.size() - body;
        if (id_at(file, at, "data")) {
            if (!have_format)
                return w;
            w.data_size = big_size != 0 ? big_size : size;
            w.data_offset = body;
            // With body 44 and 5 data bytes, end is 44 + 5 + 1 = 50.
            const uint64_t end = body + w.data_size + (w.data_size & 1u);
            // Without valid trailing chunks, `data` takes everything to the end of the file,
            // whatever size was declared. In both cases a pad byte stays in it.
            if (end < file.size() && trailing_chunks(file, static_cast<size_t>(end), w.chunks))
                w.data = file.substr(body, static_cast<size_t>(end - body));
            else
                w.data = file.substr(body);
            w.ok = true;
            return w;
        }
        w.chunks.push_back(WaveChunk{file.substr(at, 4), at, file.substr(body, std::min<size_t>(size, held)), false});
        if (id_at(file, at, "fmt ") && size >= 16 && held >= 16) {
            w.tag = le16_at(file, body);
            w.channels = le16_at(file, body + 2);
            w.rate = get32(file, body + 4);
            w.bytes_per_second = get32(file, body + 8);
            w.block_align = le16_at(file, body + 12);
            w.bits = le16_at(file, body + 14);
            w.extensible = w.tag == 0xFFFE;
            // The reads reach body + 25, hence 26 held bytes.
            if (w.tag == 0xFFFE && size >= 40 && held >= 26) {
                w.channel_mask = get32(file, body + 20);
                w.tag = le16_at(file, body + 24);
            }
            have_format = true;
        } else if (id_at(file, at, "tkxh") && size >= 8 && held >= 8) {
            big_size = get64(file, body);
        } else if (w.rf64 && id_at(file, at, "ds64") && size >= 16 && held >= 16) {
            w.riff_size = get64(file, body);
            big_size = get64(file, body + 8);
        }
        // The clipped chunk stays listed, but the walk ends without setting ok.
        if (size > held)
            return w;
        at = body + size + (size & 1u);
    }
    return w;
}

std::string wave_data(const std::string& file) { return parse_wave(file).data; }

std::string wave_file_data(const std::string& path) { return wave_data(read_file(path)); }

}  // namespace tk
