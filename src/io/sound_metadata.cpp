#include "io/sound_metadata.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>

#include "stage/settings.h"

namespace {

// The tag names of libsndfile's strings, their INFO ids, their Vorbis comment names and the
// libsndfile strings themselves.
struct TagName {
    const char* key;
    const char* info;
    const char* comment;
    int string;
};
constexpr TagName kTags[] = {
    {"title", "INAM", "TITLE", SF_STR_TITLE},
    {"artist", "IART", "ARTIST", SF_STR_ARTIST},
    {"album", "IPRD", "ALBUM", SF_STR_ALBUM},
    {"date", "ICRD", "DATE", SF_STR_DATE},
    {"comment", "ICMT", "COMMENT", SF_STR_COMMENT},
    {"genre", "IGNR", "GENRE", SF_STR_GENRE},
    {"tracknumber", "ITRK", "TRACKNUMBER", SF_STR_TRACKNUMBER},
    {"copyright", "ICOP", "COPYRIGHT", SF_STR_COPYRIGHT},
    {"software", "ISFT", "ENCODER", SF_STR_SOFTWARE},
    {"license", "ILIC", "LICENSE", SF_STR_LICENSE},
};

const char* const kBextKeys[] = {"description", "originator", "originator_reference", "origination_date",
                                 "origination_time"};

std::string upper(std::string_view s)
{
    std::string out(s);
    for (char& ch : out)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return out;
}

const TagName* by_info(std::string_view id)
{
    for (const TagName& t : kTags)
        if (id == t.info)
            return &t;
    return nullptr;
}

const TagName* by_comment(std::string_view name)
{
    const std::string u = upper(name);
    for (const TagName& t : kTags)
        if (u == t.comment)
            return &t;
    return nullptr;
}

bool has_comment(const FlacMetadata& f, std::string_view name)
{
    return std::any_of(f.comments.begin(), f.comments.end(), [&](const SoundTag& t) { return upper(t.name) == name; });
}

bool has_info(const WaveMetadata& w, std::string_view id)
{
    return std::any_of(w.info.begin(), w.info.end(), [&](const auto& t) { return t.first == id; });
}

void replace_comment(FlacMetadata& f, const std::string& name, const std::string& value)
{
    std::erase_if(f.comments, [&](const SoundTag& t) { return upper(t.name) == name; });
    f.comments.push_back(SoundTag{name, value});
}

void replace_info(WaveMetadata& w, const std::string& id, const std::string& value)
{
    std::erase_if(w.info, [&](const auto& t) { return t.first == id; });
    w.info.emplace_back(id, value);
}

}  // namespace

void map_tags_between_containers(SoundMetadata& meta)
{
    WaveMetadata& w = meta.wave;
    FlacMetadata& f = meta.flac;
    if (f.comments.empty()) {
        for (const auto& [id, text] : w.info)
            if (const TagName* t = by_info(id))
                f.comments.push_back(SoundTag{t->comment, text});
        if (w.bext && !w.bext->description.empty() && !has_comment(f, "COMMENT"))
            f.comments.push_back(SoundTag{"COMMENT", w.bext->description});
    } else if (w.info.empty()) {
        for (const SoundTag& c : f.comments)
            if (const TagName* t = by_comment(c.name); t && !has_info(w, t->info))
                w.info.emplace_back(t->info, c.value);
    }
}

void map_markers_between_containers(SoundMetadata& meta)
{
    WaveMetadata& w = meta.wave;
    FlacMetadata& f = meta.flac;
    if (!f.cuesheet && !w.cues.empty()) {
        std::vector<const CuePoint*> order;
        for (const CuePoint& c : w.cues)
            order.push_back(&c);
        std::stable_sort(order.begin(), order.end(),
                         [](const CuePoint* a, const CuePoint* b) { return a->position < b->position; });
        FlacCueSheet sheet;
        for (size_t k = 0; k < order.size() && k < kMaxCueTracks; ++k) {
            FlacCueTrack t;
            t.offset = order[k]->position;
            t.number = static_cast<uint8_t>(k + 1);
            t.indices.push_back(FlacCueIndex{0, 1});
            sheet.tracks.push_back(std::move(t));
        }
        sheet.markers_left_out = order.size() - sheet.tracks.size();
        // the lead-out, which each file puts at its end
        FlacCueTrack lead_out;
        lead_out.offset = UINT64_MAX;
        lead_out.number = 255;
        sheet.tracks.push_back(lead_out);
        f.cuesheet = std::move(sheet);
    } else if (f.cuesheet && w.cues.empty()) {
        const std::vector<FlacCueTrack>& tracks = f.cuesheet->tracks;
        for (size_t k = 0; k + 1 < tracks.size(); ++k) {
            const FlacCueTrack& t = tracks[k];
            uint64_t at = t.indices.empty() ? 0 : t.indices.front().offset;
            for (const FlacCueIndex& i : t.indices)
                if (i.number == 1)
                    at = i.offset;
            CuePoint c;
            c.id = static_cast<uint32_t>(w.cues.size() + 1);
            c.position = t.offset + at;
            c.label = format_text("Track %02u", static_cast<unsigned>(t.number));
            c.note = t.isrc;
            w.cues.push_back(std::move(c));
        }
    }
}

bool is_meta_key(std::string_view key)
{
    return std::any_of(std::begin(kTags), std::end(kTags), [&](const TagName& t) { return key == t.key; }) ||
           std::any_of(std::begin(kBextKeys), std::end(kBextKeys), [&](const char* k) { return key == k; });
}

void set_meta(SoundMetadata& meta, const std::string& key, const std::string& value)
{
    for (const TagName& t : kTags) {
        if (key == t.key) {
            replace_info(meta.wave, t.info, value);
            replace_comment(meta.flac, t.comment, value);
            return;
        }
    }
    if (!meta.wave.bext)
        meta.wave.bext = BroadcastExtension{};
    BroadcastExtension& x = *meta.wave.bext;
    if (key == "description")
        x.description = value;
    else if (key == "originator")
        x.originator = value;
    else if (key == "originator_reference")
        x.originator_reference = value;
    else if (key == "origination_date")
        x.origination_date = value;
    else if (key == "origination_time")
        x.origination_time = value;
}

std::span<const int> sound_file_strings()
{
    static constexpr int kStrings[] = {SF_STR_TITLE,  SF_STR_ARTIST,      SF_STR_ALBUM,     SF_STR_DATE,
                                       SF_STR_COMMENT, SF_STR_GENRE,      SF_STR_TRACKNUMBER, SF_STR_COPYRIGHT,
                                       SF_STR_SOFTWARE, SF_STR_LICENSE};
    static_assert(std::size(kStrings) == std::size(kTags));
    return kStrings;
}

const char* comment_name_of_string(int string)
{
    for (const TagName& t : kTags)
        if (t.string == string)
            return t.comment;
    return nullptr;
}

int string_of_comment(std::string_view name)
{
    const TagName* t = by_comment(name);
    return t ? t->string : 0;
}
