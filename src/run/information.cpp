#include "run/information.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dynamics/loudness.h"
#include "filters/dot_product.h"
#include "io/channel_layout.h"
#include "io/input_source.h"
#include "io/json_text.h"
#include "io/message_filter.h"
#include "io/source.h"
#include "run/setup.h"
#include "stage/worker_pool.h"

namespace {

// The loudness meter fed the samples the measurement reads.
class LoudnessFeed final : public InputMeasurement {
public:
    explicit LoudnessFeed(LoudnessMeter* meter) : meter_(meter) {}
    void add(const double* frames, size_t count) override { meter_->add_interleaved(frames, count); }

private:
    LoudnessMeter* meter_;
};

struct Measured {
    InputLevels levels;
    std::unique_ptr<LoudnessMeter> meter;  // null: the rate is one the meter does not take
};

std::string shown_name(const std::string& name) { return names_standard_input(name) ? "stdin" : name; }

// "WAVE, 16 bit", "FLAC, 24 bit", "raw, 32-bit float".
std::string format_description(const Config& c)
{
    if (c.source && !c.source->description().empty())
        return c.source->description();
    const char* container = c.run.input_nosignal ? "nosignal" : c.run.raw_input ? "raw" : "WAVE";
    const unsigned tag = effective_tag(c.input), bits = c.input.bits_per_sample;
    if (tag == 6)
        return std::string(container) + ", A-law";
    if (tag == 7)
        return std::string(container) + ", mu-law";
    return std::string(container) + ", " + std::to_string(bits) + (tag == 3 ? "-bit float" : " bit");
}

// dB and linear value of each measured channel.
std::string json_levels(const std::vector<double>& v, unsigned channels)
{
    std::vector<std::string> items;
    for (unsigned ch = 0; ch < channels && ch < v.size(); ++ch)
        items.push_back(JsonObject().number("dB", 20.0 * std::log10(v[ch])).number("linear", v[ch]).str());
    return json_array(items);
}

std::string json_result(const Config& c, const std::string& name, const Measured& m)
{
    const WaveFormat& f = c.input;
    JsonObject format_object;
    format_object.text("description", format_description(c))
        .integer("rate", f.sample_rate)
        .integer("channels", f.channels)
        .integer("bits", f.bits_per_sample);
    // more than two channels: their layout and names
    if (f.channels > 2) {
        const ChannelLayout layout(f.channels, f.channel_mask);
        std::vector<std::string> names;
        for (int ch = 0; ch < layout.channels(); ++ch)
            names.push_back(json_string(layout.channel_name(ch)));
        format_object.text("layout", layout.name()).value("channel_names", json_array(names));
    }
    const std::string format = format_object.str();
    JsonObject o;
    o.text("file", name)
        .value("format", format)
        .number("duration", f.sample_rate ? static_cast<double>(m.levels.frames) / f.sample_rate : 0.0)
        .value("peak", json_levels(m.levels.peak, f.channels))
        .value("av", json_levels(m.levels.average, f.channels))
        .value("rms", json_levels(m.levels.rms, f.channels));
    if (m.meter)
        o.number("I", m.meter->integrated())
            .number("LRA", m.meter->range())
            .number("true_peak", m.meter->true_peak_db())
            .number("true_peak_bs1770", m.meter->bs1770_peak_db());
    else
        o.null("I").null("LRA").null("true_peak").null("true_peak_bs1770");
    return o.str();
}

// The loudness weights of more than two channels: by position, or every channel alike.
void print_loudness_weights(const ChannelLayout& layout, std::FILE* to)
{
    if (layout.mask() == 0) {
        std::fprintf(to, "loudness weights: every channel 1.00 (no speaker positions)\n");
        return;
    }
    std::fprintf(to, "loudness weights:");
    for (int ch = 0; ch < layout.channels(); ++ch)
        std::fprintf(to, "%s %s %.2lf", ch == 0 ? "" : ",", layout.channel_name(ch).c_str(), layout.loudness_weight(ch));
    std::fprintf(to, "\n");
}

void print_text_result(const Config& c, const Measured& m, std::FILE* to)
{
    const ChannelLayout layout(c.input.channels, c.input.channel_mask);
    print_input_levels(m.levels, layout, to);
    if (m.meter && layout.channels() > 2)
        print_loudness_weights(layout, to);
    if (m.meter)
        print_loudness_line(*m.meter, to);
    else
        std::fprintf(to, "loudness: not measurable at %u Hz\n", static_cast<unsigned>(c.input.sample_rate));
}

// Closes the input: its source, or what the input's description left open without one.
void close_input(Config& c)
{
    c.source.reset();
    if (c.input_fd > 2 && !c.run.input_stdin)
        ::close(c.input_fd);
    c.input_fd = -1;
}

// One input: its description, its measurement and its results. False when it failed.
bool measure_one(Config& c, const std::string& name, bool heading)
{
    const RunOptions& r = c.run;
    std::FILE* results = r.quiet || r.info_json ? stdout : stderr;
    if (heading && !r.info_json) {
        const ReportText report;
        std::fprintf(results, "file: %s\n", name.c_str());
    }
    bool ok = describe_input(c);
    // the meter's channels take the run's threads
    WorkerPool pool(ok ? r.threads : 1);
    Measured m;
    if (ok) {
        if (!LoudnessMeter::make(c.input.channels, c.input.sample_rate, m.meter).ok()) {
            m.meter.reset();
        } else {
            m.meter->set_channel_weights(loudness_weights(c.input.channels, c.input.channel_mask));
            m.meter->share(&pool);
        }
        LoudnessFeed feed(m.meter.get());
        ok = measure_input(c, m.levels, m.meter ? &feed : nullptr);
        if (ok && m.meter)
            m.meter->finish();
    }
    if (r.info_json) {
        const std::string line =
            ok ? json_result(c, name, m) : JsonObject().text("file", name).text("error", failure_text()).str();
        std::fprintf(stdout, "%s\n", line.c_str());
    } else if (ok) {
        const ReportText report;
        print_text_result(c, m, results);
    }
    close_input(c);
    // results that standard output did not take are lost: the input's measurement failed
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_error = errno;
    if (results == stdout && (!flushed || std::ferror(stdout))) {
        std::fprintf(stderr, "Could not write to 'stdout': %s\n", std::strerror(flush_error != 0 ? flush_error : EIO));
        std::clearerr(stdout);
        ok = false;
    }
    if (ok && m.levels.ended_short) {
        const ReportText report;
        print_short_input(m.levels.bytes_read, c.input_data_size, c.input.bytes_per_second);
    }
    return ok;
}

}  // namespace

int run_information(const Config& parsed)
{
    // the vector paths as a run takes them (the meter's interpolator runs on them)
    dot_choose_path(parsed.run.use_sse2 && cpu_has_sse2());
    const std::vector<std::string>& names = parsed.run.info_names;
    const bool heading = names.size() > 1 || parsed.run.quiet;
    bool failed = false;
    for (const std::string& given : names) {
        auto c = std::make_unique<Config>(parsed);
        c->run.input_name = given;
        const std::string name = shown_name(given);
        messages_about(name);
        if (!measure_one(*c, name, heading))
            failed = true;
    }
    messages_about(std::string());
    if (failed) {
        std::fprintf(stderr, "Fatal error.\n");
        return 1;
    }
    const ReportText report;
    std::fprintf(stderr, "done. (tonekit2)\n");
    return 0;
}
