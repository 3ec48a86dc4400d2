#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "io/sample_format_family.h"
#include "io/source.h"
#include "run/chain.h"

namespace {

struct Input {
    WaveFormat format;
    bool lossy = false;
};

// An input decoded from a lossy codec, as far as the format walk asks.
class LossySource final : public Source {
public:
    LossySource() { lossy_ = true; }
    size_t read(ChannelBuffers&, size_t, size_t, WorkerPool*, Status&) override { return 0; }
    bool seek(uint64_t, Status&) override { return false; }
};

const Input kStereo16{wave_format(2, 44100, 16, 1)};
const Input kMono24{wave_format(1, 48000, 24, 1)};
const Input kStereo48{wave_format(2, 48000, 16, 1)};
const Input kFloat32{wave_format(2, 44100, 32, 3)};
const Input kDouble{wave_format(1, 48000, 64, 3)};
const Input kALaw{wave_format(1, 8000, 8, 6)};
const Input kMuLaw{wave_format(2, 8000, 8, 7)};
const Input kLossy{wave_format(2, 44100, 32, 3), true};

// A float input behind an extensible header: its sub-format is the samples' tag.
Input extensible_float()
{
    Input s{wave_format(2, 44100, 32, 65534)};
    s.format.sub_format = 3;
    return s;
}

Config config_of(const std::vector<const char*>& words, const Input& in, const char* output)
{
    Config c;
    EXPECT_TRUE(tk::parse_options(words, c));
    c.input = in.format;
    if (in.lossy)
        c.source = std::make_shared<LossySource>();
    c.current_output = output;
    return c;
}

}  // namespace

// The walk of the processing order gives the output format: the LR mix its channel, the
// resampler and -rate their rates, the exit scaling the samples, whatever the order of the words.
TEST(OutputFormat, TheWalkOfTheOrderGivesTheOutputsFormat)
{
    struct Case {
        std::vector<const char*> words;
        Input in;
        const char* output;
        StreamFormat want;
        bool narrowed = false;  // narrowed to 24 bits for FLAC
    };
    const Case cases[] = {
        {{}, kStereo16, "o.wav", {.rate = 44100, .channels = 2, .bits = 16, .tag = 1}},
        {{}, kMono24, "o.wav", {.rate = 48000, .channels = 1, .bits = 24, .tag = 1}},
        {{}, extensible_float(), "o.wav", {.rate = 44100, .channels = 2, .bits = 32, .tag = 3}},
        // the LR mix: one channel of two; a mono input stays mono
        {{"-mix", "0.5"}, kStereo16, "o.wav", {.rate = 44100, .channels = 1, .bits = 16, .tag = 1}},
        {{"-mix", "0.5"}, kMono24, "o.wav", {.rate = 48000, .channels = 1, .bits = 24, .tag = 1}},
        // the resampler, -rate up and down, and a rate equal to the input's
        {{"-rsmp"}, kStereo48, "o.wav", {.rate = 44100, .channels = 2, .bits = 16, .tag = 1}},
        {{"-rsmp_detail", "255", "-100", "20000"}, kMono24, "o.wav",
         {.rate = 44100, .channels = 1, .bits = 24, .tag = 1}},
        {{"-rate", "96000"}, kStereo16, "o.wav", {.rate = 96000, .channels = 2, .bits = 16, .tag = 1}},
        {{"-rate", "8000"}, kMono24, "o.wav", {.rate = 8000, .channels = 1, .bits = 24, .tag = 1}},
        {{"-rate", "44100"}, kStereo16, "o.wav", {.rate = 44100, .channels = 2, .bits = 16, .tag = 1}},
        // -bit8 .. -bit64; 24 bits and less are integers whatever tag an earlier word left
        {{"-bit8"}, kStereo16, "o.wav", {.rate = 44100, .channels = 2, .bits = 8, .tag = 1}},
        {{"-bit16"}, kDouble, "o.wav", {.rate = 48000, .channels = 1, .bits = 16, .tag = 1}},
        {{"-bit24"}, kFloat32, "o.wav", {.rate = 44100, .channels = 2, .bits = 24, .tag = 1}},
        {{"-bit32long"}, kStereo16, "o.wav", {.rate = 44100, .channels = 2, .bits = 32, .tag = 1}},
        {{"-bit32float"}, kStereo16, "o.wav", {.rate = 44100, .channels = 2, .bits = 32, .tag = 3}},
        {{"-bit64"}, kMono24, "o.wav", {.rate = 48000, .channels = 1, .bits = 64, .tag = 3}},
        {{"-bit64", "-bit24"}, kStereo16, "o.wav", {.rate = 44100, .channels = 2, .bits = 24, .tag = 1}},
        {{"-bit32float", "-bit32long"}, kStereo16, "o.wav", {.rate = 44100, .channels = 2, .bits = 32, .tag = 3}},
        // G.711 codes are written as 16-bit integers, unless asked otherwise
        {{}, kALaw, "o.wav", {.rate = 8000, .channels = 1, .bits = 16, .tag = 1}},
        {{}, kMuLaw, "o.wav", {.rate = 8000, .channels = 2, .bits = 16, .tag = 1}},
        {{"-bit24"}, kALaw, "o.wav", {.rate = 8000, .channels = 1, .bits = 24, .tag = 1}},
        // a lossy source's floats: 16-bit output unless asked
        {{}, kLossy, "o.wav", {.rate = 44100, .channels = 2, .bits = 16, .tag = 1}},
        {{"-bit32float"}, kLossy, "o.wav", {.rate = 44100, .channels = 2, .bits = 32, .tag = 3}},
        // FLAC output: a deeper or float format that no word asked for becomes 24-bit
        {{}, kFloat32, "o.flac", {.rate = 44100, .channels = 2, .bits = 24, .tag = 1}, true},
        {{}, kDouble, "o.flac", {.rate = 48000, .channels = 1, .bits = 24, .tag = 1}, true},
        {{"-rate", "22050"}, kFloat32, "o.FLAC", {.rate = 22050, .channels = 2, .bits = 24, .tag = 1}, true},
        {{}, kStereo16, "o.flac", {.rate = 44100, .channels = 2, .bits = 16, .tag = 1}},
        {{}, kLossy, "o.flac", {.rate = 44100, .channels = 2, .bits = 16, .tag = 1}},
        {{"-bit32float"}, kStereo16, "o.flac", {.rate = 44100, .channels = 2, .bits = 32, .tag = 3}},  // refused later
        {{"-nowavehdr"}, kFloat32, "o.flac", {.rate = 44100, .channels = 2, .bits = 32, .tag = 3}},    // raw samples
        // all of it together
        {{"-bit24", "-rsmp", "-mix", "0.7"}, kStereo48, "o.flac", {.rate = 44100, .channels = 1, .bits = 24, .tag = 1}},
    };
    for (const Case& k : cases) {
        const Config c = config_of(k.words, k.in, k.output);
        const std::string what = (k.words.empty() ? std::string("none") : std::string(k.words[0])) + " " +
                                 std::to_string(k.in.format.bits_per_sample) + " " + k.output;
        StreamFormat out;
        const Status s = output_format(c, out);
        ASSERT_TRUE(s.ok()) << what << ": " << s.message();
        EXPECT_EQ(out.rate, k.want.rate) << what;
        EXPECT_EQ(out.channels, k.want.channels) << what;
        EXPECT_EQ(out.bits, k.want.bits) << what;
        EXPECT_EQ(out.tag, k.want.tag) << what;
        EXPECT_EQ(output_narrowed_for_flac(c), k.narrowed) << what;
    }
}

// A family refuses the format at its place with its complete message; the first in the order
// speaks.
TEST(OutputFormat, RefusalsCarryTheirMessages)
{
    struct Case {
        std::vector<const char*> words;
        Input in;
        const char* message;
    };
    const Case cases[] = {
        {{"-rsmp"}, kStereo16, "\n-rsmp: Input frequency must be 48000 hz.\n"},
        {{"-rsmp", "-rate", "96000"}, kStereo16, "\n-rsmp: Input frequency must be 48000 hz.\n"},
        {{"-rsmp", "-rate", "96000"}, kStereo48, "\n-rate: -rsmp and -rsmp_detail cannot be used together with -rate.\n"},
        {{"-rate", "500"}, kStereo16, "\n-rate: The output rate must be an integer from 1000 to 768000 hz.\n"},
        {{"-rate", "44100.5"}, kStereo16, "\n-rate: The output rate must be an integer from 1000 to 768000 hz.\n"},
        {{"-rate", "48000"}, {wave_format(2, 800, 16, 1)}, "\n-rate: The input rate must be from 1000 to 768000 hz.\n"},
    };
    for (const Case& k : cases) {
        const Config c = config_of(k.words, k.in, "o.wav");
        StreamFormat out;
        const Status s = output_format(c, out);
        EXPECT_FALSE(s.ok()) << k.message;
        EXPECT_EQ(s.message(), k.message);
    }
}
