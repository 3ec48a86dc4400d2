#include "wave_reader.h"

#include "test_support.h"

namespace tk {

namespace {

uint16_t le16_at(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

bool id_at(const std::string& s, size_t at, const char* id) { return s.compare(at, 4, id) == 0; }

}  // namespace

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
            w.data = file.substr(body);
            w.ok = true;
            return w;
        }
        if (id_at(file, at, "fmt ") && size >= 16 && held >= 16) {
            w.tag = le16_at(file, body);
            w.channels = le16_at(file, body + 2);
            w.rate = get32(file, body + 4);
            w.bytes_per_second = get32(file, body + 8);
            w.block_align = le16_at(file, body + 12);
            w.bits = le16_at(file, body + 14);
            w.extensible = w.tag == 0xFFFE;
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
        if (size > held)
            return w;
        at = body + size + (size & 1u);
    }
    return w;
}

std::string wave_data(const std::string& file) { return parse_wave(file).data; }

std::string wave_file_data(const std::string& path) { return wave_data(read_file(path)); }

}  // namespace tk
