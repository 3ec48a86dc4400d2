#include "pictures/pictures_family.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "filters/characteristics.h"
#include "io/fd_io.h"
#include "io/sample_codec.h"
#include "pictures/canvas.h"
#include "pictures/response_plot.h"
#include "pictures/spectrogram.h"

namespace {

using R = RunOptions;

const OptionRow kRows[] = {
    {.word = "-spectrogram", .args = {text<&R::spectrogram_name>()},
     .usage = "\"file\" : spectrogram of the output"},
    {.word = "-chrplot", .args = {text<&R::chrplot_name>()},
     .usage = "\"file\" : magnitude response of the filters"},
};

// The lowest level the spectrogram shows: one step of an integer output, at most 120 dB down.
constexpr double kFloorDb = -120.0;

bool plot_requested(const Config& c)
{
    return !c.run.chrplot_name.empty() && chr_any_filter_on(c.settings);
}

// The file a name stands for, also before it exists: absolute, its links resolved as far as
// they exist.
std::filesystem::path file_of(const std::string& name)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
    return ec ? std::filesystem::path(name) : p;
}

// A picture may not overwrite the input, the audio output or the other picture.
Status picture_name_free(const Config& c, const char* option, const std::string& name, const std::string& other)
{
    const std::filesystem::path picture = file_of(name);
    for (const std::string* taken : {&c.run.input_name, &c.output_path, &c.current_output, &other}) {
        if (taken->empty() || (*taken != name && file_of(*taken) != picture && !same_file(*taken, name)))
            continue;
        return Status::failure(
            format_text("\n%s: '%s' is also the input, the output or the other picture.\n", option, name.c_str()));
    }
    return {};
}

}  // namespace

Status Pictures::open(const Config& c)
{
    const RunOptions& r = c.run;
    std::string error;
    if (!r.spectrogram_name.empty()) {
        if (!picture_file_create(spectrogram_file_, r.spectrogram_name, error))
            return Status::failure(error);
        // the columns span the length the run will write, when it is known
        const bool known = !(r.endless && !r.cut_active) || c.stream_ends_at_data;
        const uint64_t expected = known && c.output.block_align ? c.expected_output_size / c.output.block_align : 0;
        const double fs = full_scale(c.output);
        const double floor_db = fs > 1.0 ? std::max(kFloorDb, -20.0 * std::log10(fs)) : kFloorDb;
        if (!spectrogram_.init(c.output.channels, c.output.sample_rate, expected, fs, floor_db))
            return Status::failure("\nCould not prepare the spectrogram.\n");
        spectrogram_on_ = true;
    }
    if (plot_requested(c) && !picture_file_create(plot_file_, r.chrplot_name, error))
        return Status::failure(error);
    return Status{};
}

void Pictures::close()
{
    picture_file_abandon(spectrogram_file_);
    picture_file_abandon(plot_file_);
    spectrogram_ = Spectrogram{};
    spectrogram_on_ = false;
}

namespace {

std::string format_line(const WaveFormat& f)
{
    return format_text("%u Hz, %u bit%s, %u ch", static_cast<unsigned>(f.sample_rate),
                       static_cast<unsigned>(f.bits_per_sample), effective_tag(f) == 3 ? " float" : "",
                       static_cast<unsigned>(f.channels));
}

}  // namespace

bool Pictures::write_spectrogram(const Config& c)
{
    // a panel per channel: "mono", "left" and "right", or "channel 1" to "channel n"
    std::vector<std::string> names;
    if (c.output.channels == 1)
        names = {"mono"};
    else if (c.output.channels == 2)
        names = {"left", "right"};
    else
        for (unsigned ch = 1; ch <= c.output.channels; ++ch)
            names.push_back(format_text("channel %u", ch));
    std::vector<const char*> panels;
    for (const std::string& n : names)
        panels.push_back(n.c_str());
    spectrogram_.finish();
    const std::string title = "spectrogram of " + c.run.output_name + " (from " + c.run.input_name +
                              "), " + format_line(c.output);
    cairo_surface_t* s = spectrogram_.picture(title, panels.data());
    const bool ok = picture_file_write(spectrogram_file_, s);
    cairo_surface_destroy(s);
    return ok;
}

bool Pictures::write_plot(const Config& c, const AdaptiveFilter* adp)
{
    const std::string title = "filter responses of " + c.run.input_name + " -> " + c.run.output_name + ", " +
                              format_text("%u Hz", static_cast<unsigned>(c.input.sample_rate));
    cairo_surface_t* s = response_plot_picture(chr_active_filters(c, adp), c.input.sample_rate / 2.0, title);
    const bool ok = picture_file_write(plot_file_, s);
    cairo_surface_destroy(s);
    return ok;
}

const StageFamily kPicturesFamily = {
    .name = "pictures",
    .options = kRows,
    .report = report_pictures,
};

Status report_pictures(const Config& c)
{
    const RunOptions& r = c.run;
    if (r.spectrogram_name.empty() && r.chrplot_name.empty())
        return {};
    std::fprintf(stderr, "\n");
    if (!r.spectrogram_name.empty())
        std::fprintf(stderr, "spectrogram: %s\n", r.spectrogram_name.c_str());
    if (plot_requested(c))
        std::fprintf(stderr, "response plot: %s\n", r.chrplot_name.c_str());
    else if (!r.chrplot_name.empty())
        std::fprintf(stderr, "-chrplot: no filter stage is on, no response plot is drawn.\n");
    if (!r.spectrogram_name.empty())
        if (Status s = picture_name_free(c, "-spectrogram", r.spectrogram_name, plot_requested(c) ? r.chrplot_name : "");
            !s)
            return s;
    return plot_requested(c) ? picture_name_free(c, "-chrplot", r.chrplot_name, "") : Status();
}

void Pictures::add(const ChannelBuffers& buf, size_t frames, int)
{
    if (!spectrogram_on_)
        return;
    spectrogram_.add(buf.pointers(), frames);
}

bool Pictures::write(const Config& c, const AdaptiveFilter* adp)
{
    bool ok = true;
    if (spectrogram_on_)
        ok = write_spectrogram(c);
    if (plot_requested(c) && !write_plot(c, adp))
        ok = false;
    return ok;
}
