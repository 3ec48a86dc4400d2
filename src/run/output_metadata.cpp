/*
 * Positions in input frames are carried into one output file in two steps: the time map gives the
 * output frame, then the span turns it into a place behind the file's head space. Both
 * file_metadata() overloads use file_position() for this and leave out entries that get no place.
 * Lengths go through the map's output_length() instead, without the span.
 */
#include "run/output_metadata.h"

#include "io/byte_order.h"

namespace {

// The position in the file of input frame `frame`; none when it is cut away or outside the span.
std::optional<uint64_t> file_position(const TimeMap& map, const FileSpan& span, uint64_t frame)
{
    const std::optional<uint64_t> at = map.output_frame(frame);
    // The comparison with first precedes the unsigned subtraction, which would wrap otherwise.
    // With first 1000, frames 500 and head 100, output frame 1200 gives 300, while 1500 is already
    // outside.
    if (!at || *at < span.first || *at - span.first >= span.frames)
        return std::nullopt;
    return span.head + (*at - span.first);
}

}  // namespace

std::string coding_history_line(const WaveFormat& out)
{
    const char* mode = out.channels == 1 ? "mono" : out.channels == 2 ? "stereo" : "multitrack";
    return format_text("A=PCM,F=%u,W=%u,M=%s,T=tonekit2\r\n", static_cast<unsigned>(out.sample_rate),
                       static_cast<unsigned>(out.bits_per_sample), mode);
}

FlacMetadata file_metadata(const FlacMetadata& in, const TimeMap& map, const FileSpan& span, uint64_t total,
                           const WaveFormat& out)
{
    FlacMetadata m;
    m.comments = in.comments;
    m.pictures = in.pictures;
    if (!in.cuesheet)
        return m;
    const FlacCueSheet& sheet = *in.cuesheet;
    FlacCueSheet moved;
    moved.catalog = sheet.catalog;
    moved.lead_in = sheet.lead_in;
    moved.is_cd = sheet.is_cd;
    moved.markers_left_out = sheet.markers_left_out;
    const uint64_t start = map.input_frame(span.first);
    // The last entry is the lead-out, used only as the end of the track before it. Writing i + 1 <
    // size() also keeps an empty list from wrapping.
    for (size_t i = 0; i + 1 < sheet.tracks.size(); ++i) {
        const FlacCueTrack& t = sheet.tracks[i];
        const uint64_t next = sheet.tracks[i + 1].offset;
        std::optional<uint64_t> at = file_position(map, span, t.offset);
        // A track that began earlier but holds the file's first input frame starts at 0: with
        // start 5000, one from 4000 to 9000 is kept.
        if (!at && start >= t.offset && start < next)
            at = 0;
        if (!at)
            continue;
        FlacCueTrack track = t;
        track.offset = *at;
        track.indices.clear();
        for (const FlacCueIndex& k : t.indices) {
            // Index offsets count from their track, so each is made absolute, moved, and taken
            // relative to the new track start. One that falls in front of that start is dropped,
            // as the difference would wrap.
            const std::optional<uint64_t> index = file_position(map, span, t.offset + k.offset);
            if (index && *index >= *at)
                track.indices.push_back(FlacCueIndex{*index - *at, k.number});
        }
        // A track left without an index gets index 1 at its own start.
        if (track.indices.empty())
            track.indices.push_back(FlacCueIndex{0, 1});
        moved.tracks.push_back(std::move(track));
    }
    if (moved.tracks.empty())
        return m;
    // CD sheets count in CD frames of 588 samples at 44100 Hz
    bool on_cd_frames = out.sample_rate == 44100 && total % 588 == 0;
    for (const FlacCueTrack& t : moved.tracks)
        for (const FlacCueIndex& k : t.indices)
            on_cd_frames = on_cd_frames && t.offset % 588 == 0 && k.offset % 588 == 0;
    // The flag can only be lost here, and it must be settled before the lead-out, whose number
    // depends on it.
    moved.is_cd = moved.is_cd && on_cd_frames;
    FlacCueTrack lead_out;
    lead_out.offset = total;
    lead_out.number = moved.is_cd ? 170 : 255;
    moved.tracks.push_back(lead_out);
    m.cuesheet = std::move(moved);
    return m;
}

WaveMetadata file_metadata(const WaveMetadata& in, const TimeMap& map, const FileSpan& span, const WaveFormat& out)
{
    WaveMetadata m;
    m.info = in.info;
    m.raw = in.raw;
    if (in.bext) {
        BroadcastExtension x = *in.bext;
        const uint64_t first = map.output_length(x.time_reference + map.input_frame(span.first));
        // The head space comes before the span's first frame, so the reference moves back by it,
        // stopping at 0: 48000 with a head of 1000 gives 47000.
        x.time_reference = first > span.head ? first - span.head : 0;
        // Without a line end, the new line would run on from the last one.
        if (!x.coding_history.empty() && x.coding_history.back() != '\n')
            x.coding_history += "\r\n";
        x.coding_history += coding_history_line(out);
        m.bext = std::move(x);
    }
    for (const CuePoint& c : in.cues) {
        const std::optional<uint64_t> at = file_position(map, span, c.position);
        if (!at)
            continue;
        CuePoint moved = c;
        moved.position = *at;
        moved.region_length = map.output_length(c.region_length);
        m.cues.push_back(std::move(moved));
    }
    if (in.sampler) {
        SamplerChunk s = *in.sampler;
        s.loops.clear();
        for (const SamplerLoop& l : in.sampler->loops) {
            const std::optional<uint64_t> start = file_position(map, span, l.start);
            const std::optional<uint64_t> end = file_position(map, span, l.end);
            // A loop needs both its ends in the file.
            if (!start || !end)
                continue;
            SamplerLoop moved = l;
            moved.start = *start;
            moved.end = *end;
            s.loops.push_back(moved);
        }
        // the sample period in nanoseconds
        if (s.head.size() >= 12 && out.sample_rate > 0) {
            // Bytes 8 to 11 of the head are replaced, low byte first. Adding half the rate rounds
            // to the nearest: 44100 Hz gives 22676.
            uint8_t period[4];
            put_le32(period, static_cast<uint32_t>((1000000000ull + out.sample_rate / 2) / out.sample_rate));
            s.head.replace(8, 4, reinterpret_cast<const char*>(period), 4);
        }
        m.sampler = std::move(s);
    }
    return m;
}
