#include "io/sample_format_family.h"

#include <memory>

#include "io/sample_codec.h"
#include "io/source.h"
#include "io/sound_container.h"

namespace {

// Entry scaling, to the range -1 .. 1. Division rather than multiplication by the reciprocal:
// (x / f) * f gives back every integer sample exactly, so a conversion without stages copies
// the samples bit for bit.
class EntryScaling final : public Stage {
public:
    explicit EntryScaling(double full_scale) : full_scale_(full_scale) {}
    void process(Block& b) override { divide_channels(b.buf, b.channels, b.frames, full_scale_); }

private:
    double full_scale_;
};

// Exit scaling, to output units.
class ExitScaling final : public Stage {
public:
    explicit ExitScaling(double full_scale) : full_scale_(full_scale) {}
    void process(Block& b) override { scale_channels(b.buf, b.channels, b.frames, full_scale_); }

private:
    double full_scale_;
};

// The output's samples as the options and the source ask for them, from those of the input.
void asked_sample_format(const Config& c, StreamFormat& f)
{
    const FilterSettings& s = c.settings;
    // G.711 codes are read only: their 16-bit linear values are written as 16-bit integers;
    // a lossy source's float samples carry no depth of their own: 16-bit output unless asked
    if (is_g711(wave_format_of(f)) || (c.source && c.source->lossy())) {
        f.bits = 16;
        f.tag = 1;
    }
    // Samples of 24 bits or less are integers whatever tag an earlier -bit32float or -bit64
    // left: a float tag on them makes a file that no reader opens.
    if (s.bits != 0) {
        f.bits = static_cast<unsigned>(s.bits);
        f.tag = s.bits <= 24 ? 1u : static_cast<unsigned>(s.format_tag);
    }
}

bool narrows_for_flac(const Config& c, const StreamFormat& f)
{
    return c.settings.bits == 0 && (f.tag == 3 || f.bits > 24) && writes_flac(c);
}

Status exit_sample_format(const Config& c, StreamFormat& f)
{
    asked_sample_format(c, f);
    // a lossy encoder takes the chain's samples as they are, before any quantisation
    if (output_container(c).codec != 0) {
        f.bits = 32;
        f.tag = 3;
        return {};
    }
    if (narrows_for_flac(c, f)) {
        f.bits = 24;
        f.tag = 1;
    }
    return {};
}

}  // namespace

const StageFamily kEntryScalingFamily{
    .name = "entry scaling",
    .make = [](const StageSetup& s, std::unique_ptr<Stage>& stage) {
        stage = std::make_unique<EntryScaling>(full_scale(s.config.input));
        return Status{};
    },
};

const StageFamily kExitScalingFamily{
    .name = "exit scaling",
    .format = exit_sample_format,
    .make = [](const StageSetup& s, std::unique_ptr<Stage>& stage) {
        stage = std::make_unique<ExitScaling>(full_scale(s.config.output));
        return Status{};
    },
};

namespace {

// Whether the run's outputs are files whose container their names choose.
bool names_choose_container(const Config& c)
{
    const RunOptions& r = c.run;
    return !(r.output_stream || !r.wavehdr || r.output_text || c.current_output == "null");
}

}  // namespace

const ContainerRow& output_container(const Config& c)
{
    return names_choose_container(c) ? container_by_name(c.current_output) : container_row(SoundContainer::wave);
}

EncoderSettings encoder_settings(const Config& c)
{
    return EncoderSettings{.quality = c.run.quality_on ? c.run.quality : -1.0, .kbps = c.run.bitrate};
}

bool writes_flac(const Config& c)
{
    const RunOptions& r = c.run;
    if (!names_choose_container(c))
        return false;
    bool flac = container_by_name(c.current_output).container == SoundContainer::flac;
    for (const std::string& name : r.output_names)
        flac = flac || container_by_name(name).container == SoundContainer::flac;
    return flac;
}

bool output_narrowed_for_flac(const Config& c)
{
    // no stage before the exit scaling changes the samples' format
    StreamFormat f = stream_format_of(c.input);
    asked_sample_format(c, f);
    return narrows_for_flac(c, f);
}
