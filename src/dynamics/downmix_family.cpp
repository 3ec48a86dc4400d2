#include "dynamics/downmix_family.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "dynamics/channel_select_family.h"
#include "io/channel_layout.h"

namespace {

constexpr double kMinus3Db = 0.70710678118654752;  // 1 / sqrt(2)

// The speaker positions by the part they take in a downmix.
constexpr uint32_t kLeftFront = 0x1 | 0x40;    // front left, front left of centre
constexpr uint32_t kRightFront = 0x2 | 0x80;   // front right, front right of centre
constexpr uint32_t kLeftSurround = 0x10 | 0x200;   // back left, side left
constexpr uint32_t kRightSurround = 0x20 | 0x400;  // back right, side right
constexpr uint32_t kBackCentre = 0x100;

const char* target_name(int to) { return to == 1 ? "mono" : to == 2 ? "stereo" : "5.1"; }

// The channels of the layout named by -downmix (1, 2 or 6), 0 for a name it does not take.
int target_channels(const std::string& name)
{
    return name == "mono" ? 1 : name == "stereo" ? 2 : name == "5.1" ? 6 : 0;
}

bool opt_downmix(OptionCursor& cur, Config& c)
{
    c.settings.downmix_layout = cur.text();
    return true;
}

// The target's channels, or the refusal of a name that is none.
Status downmix_target(const Config& c, int& to)
{
    to = target_channels(c.settings.downmix_layout);
    if (to == 0)
        return Status::failure("\n-downmix: '" + c.settings.downmix_layout + "' is none of mono, stereo and 5.1.\n");
    if (c.settings.mix_on)
        return Status::failure("\n-downmix cannot be used with -mix.\n");
    return {};
}

const OptionRow kRows[] = {
    {.word = "-downmix", .handler = opt_downmix, .handler_words = 1,
     .usage = "layout : mix down to mono, stereo or 5.1 (ITU-R BS.775)"},
};

// The stream at the downmix: the input after the channel selection (the LR mix is refused).
Status stream_at_downmix(const Config& c, StreamFormat& f)
{
    f = stream_format_of(c.input);
    return c.settings.channel_list.empty() ? Status{} : channel_select_format(c.settings.channel_list, f);
}

Status report_downmix(const Config& c)
{
    if (c.settings.downmix_layout.empty())
        return {};
    int to = 0;
    StreamFormat in;
    DownmixMatrix m;
    if (Status s = downmix_target(c, to); !s)
        return s;
    if (Status s = stream_at_downmix(c, in); !s)
        return s;
    if (Status s = downmix_matrix(to, in, m); !s)
        return s;
    const ChannelLayout from(in.channels, in.layout), out(m.out_channels, m.out_layout);
    std::fprintf(stderr, "downmix: %s to %s (ITU-R BS.775)\n", from.name().c_str(), target_name(to));
    for (int o = 0; o < m.out_channels; ++o) {
        std::string terms;
        for (int i = 0; i < m.in_channels; ++i) {
            const double g = m.gain[static_cast<size_t>(o * m.in_channels + i)];
            if (g == 0.0)
                continue;
            char term[48];
            std::snprintf(term, sizeof term, "%s%.3f %s", terms.empty() ? "" : " + ", g, from.channel_name(i).c_str());
            terms += term;
        }
        std::fprintf(stderr, "downmix: %s = %s\n", out.channel_name(o).c_str(), terms.empty() ? "0" : terms.c_str());
    }
    return {};
}

Status downmix_format(const Config& c, StreamFormat& f)
{
    if (c.settings.downmix_layout.empty())
        return {};
    int to = 0;
    DownmixMatrix m;
    if (Status s = downmix_target(c, to); !s)
        return s;
    if (Status s = downmix_matrix(to, f, m); !s)
        return s;
    f.channels = m.out_channels;
    f.layout = m.out_layout;
    return {};
}

Status make_downmix(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    if (setup.config.settings.downmix_layout.empty())
        return {};
    int to = 0;
    DownmixMatrix m;
    if (Status s = downmix_target(setup.config, to); !s)
        return s;
    if (Status s = downmix_matrix(to, setup.in, m); !s)
        return s;
    stage = std::make_unique<DownmixStage>(std::move(m));
    return {};
}

}  // namespace

Status downmix_matrix(int to, const StreamFormat& in, DownmixMatrix& m)
{
    const ChannelLayout layout(in.channels, in.layout);
    if (to > in.channels)
        return Status::failure("\n-downmix " + std::string(target_name(to)) + ": the input has only " +
                               std::to_string(in.channels) + " channels (" +
                               (in.channels > 2 ? layout.name() : in.channels == 1 ? "mono" : "stereo") + ").\n");
    uint32_t mask = in.layout;
    if (mask == 0 && in.channels <= 2)
        mask = in.channels == 1 ? kSpeakerFrontCentre : kSpeakerFrontLeft | kSpeakerFrontRight;
    if (mask == 0 || speaker_count(mask) < in.channels)
        return Status::failure("\n-downmix " + std::string(target_name(to)) +
                               ": the input's channels have no speaker positions to mix by.\n");
    const ChannelLayout positions(in.channels, mask);
    const bool sides = (mask & (kSpeakerSideLeft | kSpeakerSideRight)) != 0;
    const int left_surrounds = speaker_count(mask & kLeftSurround), right_surrounds = speaker_count(mask & kRightSurround);
    m.in_channels = in.channels;
    m.out_channels = to;
    m.out_layout = to == 6 ? (sides ? 0x60Fu : 0x3Fu) : to == 2 ? kSpeakerFrontLeft | kSpeakerFrontRight : kSpeakerFrontCentre;
    m.gain.assign(static_cast<size_t>(to * in.channels), 0.0);
    const auto set = [&](int o, int i, double g) { m.gain[static_cast<size_t>(o * in.channels + i)] += g; };
    for (int i = 0; i < in.channels; ++i) {
        const uint32_t bit = positions.speaker(i);
        const bool left = (bit & kLeftFront) != 0, right = (bit & kRightFront) != 0;
        const bool centre = bit == kSpeakerFrontCentre, lfe = bit == kSpeakerLfe;
        const bool left_s = (bit & kLeftSurround) != 0, right_s = (bit & kRightSurround) != 0;
        if (!(left || right || centre || lfe || left_s || right_s || bit == kBackCentre))
            return Status::failure("\n-downmix " + std::string(target_name(to)) + ": channel " + std::to_string(i + 1) +
                                   " (" + positions.channel_name(i) + ") has no place in it.\n");
        if (to == 1) {
            // M = 0.707 (L + R) + C + 0.5 (Ls + Rs)
            set(0, i, left || right ? kMinus3Db : centre ? 1.0 : lfe ? 0.0 : 0.5);
        } else if (to == 2) {
            // Lo = L + 0.707 C + 0.707 Ls, Ro = R + 0.707 C + 0.707 Rs
            if (left)
                set(0, i, 1.0);
            if (right)
                set(1, i, 1.0);
            if (centre || bit == kBackCentre) {
                set(0, i, bit == kBackCentre ? 0.5 : kMinus3Db);
                set(1, i, bit == kBackCentre ? 0.5 : kMinus3Db);
            }
            if (left_s)
                set(0, i, kMinus3Db);
            if (right_s)
                set(1, i, kMinus3Db);
        } else {
            // L R C LFE stay; the back and side pairs fold into one pair of surrounds
            if (left)
                set(0, i, 1.0);
            if (right)
                set(1, i, 1.0);
            if (centre)
                set(2, i, 1.0);
            if (lfe)
                set(3, i, 1.0);
            if (left_s)
                set(4, i, left_surrounds > 1 ? kMinus3Db : 1.0);
            if (right_s)
                set(5, i, right_surrounds > 1 ? kMinus3Db : 1.0);
            if (bit == kBackCentre) {
                set(4, i, kMinus3Db);
                set(5, i, kMinus3Db);
            }
        }
    }
    return {};
}

void DownmixStage::process(Block& b)
{
    const int in = m_.in_channels;
    for (int o = 0; o < m_.out_channels; ++o) {
        double* y = b.spare.ch(o);
        std::fill_n(y, b.frames, 0.0);
        for (int i = 0; i < in; ++i) {
            const double g = m_.gain[static_cast<size_t>(o * in + i)];
            if (g == 0.0)
                continue;
            const double* x = b.buf.ch(i);
            for (size_t j = 0; j < b.frames; ++j)
                y[j] += g * x[j];
        }
    }
}

const StageFamily kDownmixFamily = {
    .name = "downmix",
    .options = kRows,
    .report = report_downmix,
    .format = downmix_format,
    .make = make_downmix,
};
