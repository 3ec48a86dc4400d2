#include "filters/rate_family.h"

#include <cmath>
#include <cstdio>

#include "filters/rate_converter.h"
#include "io/sample_format_family.h"

namespace {

using S = FilterSettings;

// A word that is not an integer in the range is kept as -1, which the setup refuses.
bool opt_rate(OptionCursor& cur, Config& c)
{
    double rate = 0.0;
    const bool integral = read_real(cur.next(), rate) && rate == std::floor(rate);
    c.settings.rate_out = integral && rate >= kRateLowest && rate <= kRateHighest ? static_cast<int32_t>(rate) : -1;
    return true;
}

const OptionRow kRows[] = {
    {.word = "-rate",
     .sets = {set<&S::rate_on, 1>},
     .handler = opt_rate,
     .handler_words = 1,
     .usage = "n : sample rate conversion to n hz (1000 to 768000)"},
};

Status report_rate(const Config& c)
{
    const FilterSettings& s = c.settings;
    const uint32_t for_container = s.rate_on ? 0 : container_rate(c, c.input.sample_rate);
    if (!s.rate_on && for_container == 0)
        return {};
    std::fprintf(stderr, "\n");
    if (for_container != 0) {
        const ContainerRow& row = output_container(c);
        std::fprintf(stderr, "rate conversion: %u hz -> %u hz (%s takes %s)\n",
                     static_cast<unsigned>(c.input.sample_rate), static_cast<unsigned>(for_container), row.name,
                     row.rates_text);
    } else {
        std::fprintf(stderr, "rate conversion: %u hz -> %u hz\n", static_cast<unsigned>(s.rate_in),
                     static_cast<unsigned>(s.rate_out));
    }
    std::fprintf(stderr, "converter: %s, very high quality, linear phase\n", RateConverter::library());
    return {};
}

class RateStage final : public Stage {
public:
    explicit RateStage(std::unique_ptr<RateConverter> converter) : converter_(std::move(converter)) {}
    void reset() override { converter_->reset(); }
    bool writes_spare() const override { return true; }
    void process(Block& b) override
    {
        bool ok = true;
        b.frames = converter_->process(b.buf, b.spare, b.channels, b.frames, ok, b.pool);
        if (!ok) {
            std::fprintf(stderr, "\n-rate: The converter failed.\n");
            b.failed = true;
        }
    }
    size_t drain(ChannelBuffers& buf, int channels) override { return converter_->drain(buf, channels); }
    uint64_t owed_output() const override { return converter_->owed(); }

private:
    std::unique_ptr<RateConverter> converter_;
};

Status make_rate(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const Config& c = setup.config;
    const uint32_t to = c.settings.rate_on ? static_cast<uint32_t>(c.settings.rate_out) : container_rate(c, setup.in.rate);
    if (to == 0)
        return Status{};
    std::unique_ptr<RateConverter> converter;
    if (Status s = RateConverter::create(setup.in.rate, to,
                                         setup.in.channels, setup.block_frames, converter);
        !s)
        return s;
    stage = std::make_unique<RateStage>(std::move(converter));
    return Status{};
}

}  // namespace

const StageFamily kRateFamily = {
    .name = "rate converter",
    .options = kRows,
    .derive = derive_rate,
    .report = report_rate,
    .format = rate_output_format,
    .make = make_rate,
};

uint32_t container_rate(const Config& c, uint32_t rate)
{
    const FilterSettings& s = c.settings;
    const ContainerRow& row = output_container(c);
    if (s.rate_on || s.rsmp || row.converts_to == 0 || container_takes_rate(row, rate) ||
        rate < static_cast<uint32_t>(kRateLowest) || rate > static_cast<uint32_t>(kRateHighest))
        return 0;
    return row.converts_to;
}

Status rate_output_format(const Config& c, StreamFormat& f)
{
    const FilterSettings& s = c.settings;
    if (!s.rate_on) {
        if (const uint32_t to = container_rate(c, f.rate))
            f.rate = to;
        return {};
    }
    if (s.rsmp)
        return Status::failure("\n-rate: -rsmp and -rsmp_detail cannot be used together with -rate.\n");
    if (s.rate_out < kRateLowest || s.rate_out > kRateHighest)
        return Status::failure(format_text("\n-rate: The output rate must be an integer from %d to %d hz.\n",
                                           static_cast<int>(kRateLowest), static_cast<int>(kRateHighest)));
    // the ratio, and with it the converter's memory, stays within 768 either way
    if (f.rate < static_cast<uint32_t>(kRateLowest) || f.rate > static_cast<uint32_t>(kRateHighest))
        return Status::failure(format_text("\n-rate: The input rate must be from %d to %d hz.\n",
                                           static_cast<int>(kRateLowest), static_cast<int>(kRateHighest)));
    f.rate = static_cast<uint32_t>(s.rate_out);
    return {};
}

void derive_rate(Config& c)
{
    FilterSettings& s = c.settings;
    if (!s.rate_on)
        return;
    s.rate_in = c.input.sample_rate;
    if (s.rate_in == static_cast<uint32_t>(s.rate_out))
        s.rate_on = 0;  // nothing to convert
}
