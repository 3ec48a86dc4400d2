/*
 * Turns the metadata chunks of a WAVE file into the fields of a WaveMetadata and writes those
 * fields back as chunk bytes. Chunks arrive one at a time, and each known id goes to a parser that
 * changes the metadata only when the whole body is sound. A chunk that no parser takes is kept
 * byte for byte, with the side of the data it came from. Two writers rebuild the chunks for the
 * space before and behind the samples. Cue positions and their labels come from different chunks
 * and meet through the cue id, in either order.
 */
#include "io/wave_metadata.h"

#include <cstring>

#include "io/byte_order.h"

namespace {

constexpr size_t kBextFixed = 602;  // the bext body before its coding history

// Neither reader checks bounds, so callers compare the body size with the offset first.
uint32_t le32_at(std::string_view s, size_t at) { return get_le32(reinterpret_cast<const uint8_t*>(s.data()) + at); }
uint16_t le16_at(std::string_view s, size_t at) { return get_le16(reinterpret_cast<const uint8_t*>(s.data()) + at); }

void append_le16(std::string& s, uint16_t v)
{
    uint8_t b[2];
    put_le16(b, v);
    s.append(reinterpret_cast<const char*>(b), 2);
}

void append_le32(std::string& s, uint32_t v)
{
    uint8_t b[4];
    put_le32(b, v);
    s.append(reinterpret_cast<const char*>(b), 4);
}

// A text field of `width` bytes: its bytes up to the first NUL.
std::string text_field(std::string_view s, size_t at, size_t width)
{
    std::string_view f = s.substr(at, width);
    const size_t nul = f.find('\0');
    return std::string(nul == std::string_view::npos ? f : f.substr(0, nul));
}

// `text` in a field of `width` bytes, cut or filled with NULs.
void append_field(std::string& s, const std::string& text, size_t width)
{
    s.append(text, 0, std::min(width, text.size()));
    if (text.size() < width)
        s.append(width - text.size(), '\0');
}

// The bytes up to the first NUL.
std::string zero_terminated(std::string_view s)
{
    const size_t nul = s.find('\0');
    return std::string(nul == std::string_view::npos ? s : s.substr(0, nul));
}

// The id must have at least four characters, as four are copied whatever its length. The size
// field leaves out the pad byte: a body of 5 bytes announces 5 but takes 14 with its head and pad.
void append_chunk(std::string& out, std::string_view id, std::string_view body)
{
    out.append(id.data(), 4);
    append_le32(out, static_cast<uint32_t>(body.size()));
    out.append(body.data(), body.size());
    if (body.size() & 1u)
        out += '\0';
}

// A text subchunk: the text with its NUL.
void append_text_chunk(std::string& out, std::string_view id, std::string_view prefix, const std::string& text)
{
    // The prefix is the cue id for "labl" and "note", and empty for INFO tags. The label "A" thus
    // gives a body of 4 + 1 + 1 = 6 bytes.
    std::string body(prefix);
    body += text;
    body += '\0';
    append_chunk(out, id, body);
}

// The single size check covers every fixed offset below, the last of which ends at 422. The bytes
// from there to 602 are not kept.
bool parse_bext(std::string_view b, BroadcastExtension& x)
{
    if (b.size() < kBextFixed)
        return false;
    x.description = text_field(b, 0, 256);
    x.originator = text_field(b, 256, 32);
    x.originator_reference = text_field(b, 288, 32);
    x.origination_date = text_field(b, 320, 10);
    x.origination_time = text_field(b, 330, 8);
    // The low half comes first: halves of 5 and 1 give 4294967296 + 5 = 4294967301.
    x.time_reference = uint64_t{le32_at(b, 338)} | uint64_t{le32_at(b, 342)} << 32;
    x.version = le16_at(b, 346);
    // The identifier is binary and may contain NULs, so all 64 bytes are taken instead of the text
    // up to the first one.
    if (x.version >= 1)
        x.umid = std::string(b.substr(348, 64));
    if (x.version >= 2) {
        x.loudness_value = static_cast<int16_t>(le16_at(b, 412));
        x.loudness_range = static_cast<int16_t>(le16_at(b, 414));
        x.max_true_peak = static_cast<int16_t>(le16_at(b, 416));
        x.max_momentary = static_cast<int16_t>(le16_at(b, 418));
        x.max_short_term = static_cast<int16_t>(le16_at(b, 420));
    }
    x.coding_history = zero_terminated(b.substr(kBextFixed));
    return true;
}

// Must mirror the offsets of parse_bext: the text fields end at 338, the time at 346, the version
// at 348, the identifier at 412 and the loudness values at 422. The 180 zero bytes then reach 602,
// where the coding history starts.
std::string bext_body(const BroadcastExtension& x)
{
    std::string b;
    append_field(b, x.description, 256);
    append_field(b, x.originator, 32);
    append_field(b, x.originator_reference, 32);
    append_field(b, x.origination_date, 10);
    append_field(b, x.origination_time, 8);
    append_le32(b, static_cast<uint32_t>(x.time_reference));
    append_le32(b, static_cast<uint32_t>(x.time_reference >> 32));
    append_le16(b, x.version);
    append_field(b, x.version >= 1 ? x.umid : std::string(), 64);
    if (x.version >= 2) {
        for (const int16_t v : {x.loudness_value, x.loudness_range, x.max_true_peak, x.max_momentary, x.max_short_term})
            append_le16(b, static_cast<uint16_t>(v));
    } else {
        b.append(10, '\0');
    }
    b.append(180, '\0');
    b += x.coding_history;
    return b;
}

// Finds the point by id or adds it, so a label read before its "cue " chunk creates the point and
// the position is filled in later. A repeated id updates the existing point.
CuePoint& cue_of(WaveMetadata& m, uint32_t id)
{
    for (CuePoint& c : m.cues)
        if (c.id == id)
            return c;
    CuePoint& added = m.cues.emplace_back();
    added.id = id;
    return added;
}

bool parse_cue(std::string_view b, WaveMetadata& m)
{
    if (b.size() < 4)
        return false;
    const uint32_t count = le32_at(b, 0);
    // Dividing the room instead of multiplying the count cannot overflow. A body of 52 bytes has
    // room for (52 - 4) / 24 = 2 points. The check comes before any change to the metadata.
    if (count > (b.size() - 4) / 24)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 + size_t{i} * 24;
        cue_of(m, le32_at(b, at)).position = le32_at(b, at + 20);  // the sample offset in "data"
    }
    return true;
}

// The subchunks of a LIST body behind its 4-byte type; false when one runs past the body.
template <class Take>
bool walk_subchunks(std::string_view b, Take take)
{
    for (size_t at = 4; at < b.size();) {
        if (b.size() - at < 8)
            return false;
        const uint32_t size = le32_at(b, at + 4);
        // Comparing with the bytes left, rather than adding the size to the offset, keeps a huge
        // size from wrapping.
        if (size > b.size() - at - 8)
            return false;
        take(b.substr(at, 4), b.substr(at + 8, size));
        // A missing pad byte after the last odd subchunk is accepted: the offset then passes the
        // end by one and the loop stops.
        at += 8 + size + (size & 1u);
    }
    return true;
}

bool parse_adtl(std::string_view b, WaveMetadata& m)
{
    // Works on a copy, because a list may turn out broken after some labels were already entered.
    WaveMetadata parsed = m;
    bool ok = walk_subchunks(b, [&](std::string_view id, std::string_view body) {
        // A subchunk too short for a cue id is passed over without failing the list.
        if (body.size() < 4)
            return;
        CuePoint& c = cue_of(parsed, le32_at(body, 0));
        if (id == "labl") {
            c.label = zero_terminated(body.substr(4));
        } else if (id == "note") {
            c.note = zero_terminated(body.substr(4));
        } else if (id == "ltxt" && body.size() >= 8) {
            c.has_region = true;
            c.region_length = le32_at(body, 4);
            c.region_rest = std::string(body.substr(8));
        }
    });
    if (ok)
        m = std::move(parsed);
    return ok;
}

bool parse_info(std::string_view b, WaveMetadata& m)
{
    std::vector<std::pair<std::string, std::string>> tags;
    const bool ok = walk_subchunks(b, [&](std::string_view id, std::string_view body) {
        tags.emplace_back(std::string(id), zero_terminated(body));
    });
    // Tags of several INFO lists add up in reading order, and repeated ids are kept.
    if (ok)
        m.info.insert(m.info.end(), tags.begin(), tags.end());
    return ok;
}

bool parse_smpl(std::string_view b, WaveMetadata& m)
{
    if (b.size() < 36)
        return false;
    const uint32_t loops = le32_at(b, 28);
    const uint32_t data = le32_at(b, 32);
    // The first test must come first: it guarantees that the loops fit, so the subtraction in the
    // second cannot wrap. With 64 bytes, one loop leaves 64 - 36 - 24 = 4 bytes for sampler data.
    if (loops > (b.size() - 36) / 24 || data > b.size() - 36 - size_t{loops} * 24)
        return false;
    SamplerChunk s;
    s.head = std::string(b.substr(0, 28));
    for (uint32_t i = 0; i < loops; ++i) {
        const size_t at = 36 + size_t{i} * 24;
        s.loops.push_back(SamplerLoop{le32_at(b, at), le32_at(b, at + 4), le32_at(b, at + 8), le32_at(b, at + 12),
                                      le32_at(b, at + 16), le32_at(b, at + 20)});
    }
    s.sampler_data = std::string(b.substr(36 + size_t{loops} * 24, data));
    m.sampler = std::move(s);
    return true;
}

}  // namespace

// The header walk passes over these ids instead of collecting them, so the layout's own chunks are
// not written a second time from the metadata.
bool is_container_chunk(std::string_view id)
{
    for (const char* c : {"fmt ", "data", "fact", "ds64", "tkxh", "JUNK", "junk", "PAD ", "FLLR", "PEAK"})
        if (id == c)
            return true;
    return false;
}

void add_wave_chunk(WaveMetadata& meta, std::string_view id, std::string_view body, bool after_data)
{
    bool taken = false;
    if (id == "bext" && !meta.bext) {
        BroadcastExtension x;
        // The assignment inside the condition is intended: it records the result for the fallback
        // below.
        if ((taken = parse_bext(body, x)))
            meta.bext = std::move(x);
    } else if (id == "cue ") {
        taken = parse_cue(body, meta);
    } else if (id == "LIST" && body.substr(0, 4) == "adtl") {
        taken = parse_adtl(body, meta);
    } else if (id == "LIST" && body.substr(0, 4) == "INFO") {
        taken = parse_info(body, meta);
    } else if (id == "smpl" && !meta.sampler) {
        taken = parse_smpl(body, meta);
    }
    // Reached by unknown ids, refused bodies and a second "bext" or "smpl", whose first one stays
    // in its field.
    if (!taken)
        meta.raw.push_back(RawChunk{std::string(id), std::string(body), after_data});
}

// Every chunk is padded, so the result has an even size, as the header's "before data" part
// expects.
std::string wave_chunks_before_data(const WaveMetadata& meta)
{
    std::string out;
    if (meta.bext)
        append_chunk(out, "bext", bext_body(*meta.bext));
    for (const RawChunk& c : meta.raw)
        if (!c.after_data)
            append_chunk(out, c.id, c.body);
    return out;
}

std::string wave_chunks_after_data(const WaveMetadata& meta)
{
    std::string out;
    if (!meta.cues.empty()) {
        std::string cue;
        append_le32(cue, static_cast<uint32_t>(meta.cues.size()));
        for (const CuePoint& c : meta.cues) {
            append_le32(cue, c.id);
            append_le32(cue, static_cast<uint32_t>(c.position));
            // The position is stored twice, as play order and as sample offset. Only the latter is
            // read back by parse_cue.
            cue += "data";
            append_le32(cue, 0);
            append_le32(cue, 0);
            append_le32(cue, static_cast<uint32_t>(c.position));
        }
        append_chunk(out, "cue ", cue);
        std::string adtl = "adtl";
        for (const CuePoint& c : meta.cues) {
            std::string id;
            append_le32(id, c.id);
            if (!c.label.empty())
                append_text_chunk(adtl, "labl", id, c.label);
            if (!c.note.empty())
                append_text_chunk(adtl, "note", id, c.note);
            if (c.has_region) {
                std::string body = id;
                append_le32(body, static_cast<uint32_t>(c.region_length));
                body += c.region_rest;
                append_chunk(adtl, "ltxt", body);
            }
        }
        // More than the 4-byte type means that at least one cue had a label, note or region; an
        // empty list is not written.
        if (adtl.size() > 4)
            append_chunk(out, "LIST", adtl);
    }
    if (meta.sampler) {
        const SamplerChunk& s = *meta.sampler;
        std::string body = s.head;
        // Fixes the head at 28 bytes, so that the two counts land at offsets 28 and 32 where
        // parse_smpl reads them.
        body.resize(28, '\0');
        append_le32(body, static_cast<uint32_t>(s.loops.size()));
        append_le32(body, static_cast<uint32_t>(s.sampler_data.size()));
        for (const SamplerLoop& l : s.loops) {
            // The narrower fields are widened because a braced list needs a single type; each
            // value is then written as 32 bits.
            for (const uint64_t v : {uint64_t{l.cue_id}, uint64_t{l.type}, l.start, l.end, uint64_t{l.fraction},
                                     uint64_t{l.play_count}})
                append_le32(body, static_cast<uint32_t>(v));
        }
        body += s.sampler_data;
        append_chunk(out, "smpl", body);
    }
    if (!meta.info.empty()) {
        std::string info = "INFO";
        for (const auto& [id, text] : meta.info)
            append_text_chunk(info, id, "", text);
        append_chunk(out, "LIST", info);
    }
    // Unparsed chunks follow the rebuilt ones, so their place relative to those may differ from
    // the input, while their own order stays.
    for (const RawChunk& c : meta.raw)
        if (c.after_data)
            append_chunk(out, c.id, c.body);
    return out;
}
