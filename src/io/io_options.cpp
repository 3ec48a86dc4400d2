#include "io/io_options.h"

#include "io/sound_metadata.h"

namespace {

// -format sec freq chn bit tag: the raw input's format; 24 bits or less are integer samples.
bool opt_format(OptionCursor& cur, Config& c)
{
    int32_t sec = cur.integer();
    int32_t freq = cur.integer();
    int32_t chn = cur.integer();
    int32_t bit = cur.integer();
    int32_t tag = cur.integer();
    if (bit <= 24)
        tag = 1;
    set_wave_format(c.input, static_cast<unsigned>(chn), static_cast<unsigned>(freq), static_cast<unsigned>(bit),
                    static_cast<unsigned>(tag));
    // a negative duration would wrap to an endless input: it reads as no data
    c.input_data_size = sec > 0 ? static_cast<uint64_t>(sec) * c.input.bytes_per_second : 0;
    return true;
}

using S = FilterSettings;
using R = RunOptions;

// -meta key=value: a tag or bext field set in every output that holds metadata. A word without
// '=' or of a key it does not know is refused here, before any file is opened.
bool opt_meta(OptionCursor& cur, Config& c)
{
    const std::string word = cur.text();
    const size_t eq = word.find('=');
    const std::string key = word.substr(0, eq);
    if (eq == std::string::npos && is_meta_key(key))
        return cur.fail(format_text("\n-meta: '%s' has no value: give it as %s=value.\n", key.c_str(), key.c_str()));
    if (!is_meta_key(key))
        return cur.fail(format_text("\n-meta: '%s' is no key of title, artist, album, date, comment, genre, tracknumber, "
                                    "copyright, software, license, description, originator, originator_reference, "
                                    "origination_date or origination_time.\n",
                                    key.c_str()));
    c.run.meta_sets.emplace_back(key, word.substr(eq + 1));
    return true;
}

const OptionRow kRows[] = {
    // WAVE container
    {.word = "-nowavehdr", .sets = {set<&R::wavehdr, false>}, .usage = ": no wave header"},
    {.word = "-noextrahdr", .sets = {set<&R::extrahdr, false>}, .usage = ": no extra wave header"},
    {.word = "-tkxh", .sets = {set<&R::tkxh, true>}, .usage = ": extra wave header with a tkxh chunk"},
    {.word = "-nometa", .sets = {set<&R::nometa, true>}, .usage = ": no metadata kept"},
    {.word = "-bext_loudness", .sets = {set<&R::bext_loudness, true>}, .usage = ": loudness of the output in its bext"},
    {.word = "-meta", .handler = opt_meta, .handler_words = 1, .usage = "key=value : sets a tag (title, artist, ...)"},
    // sample formats
    {.word = "-bit8", .sets = {set<&S::bits, 8>}, .usage = ": bits of output file is 8"},
    {.word = "-bit16", .sets = {set<&S::bits, 16>}, .usage = ": bits of output file is 16"},
    {.word = "-bit24", .sets = {set<&S::bits, 24>}, .usage = ": bits of output file is 24"},
    {.word = "-bit32long", .sets = {set<&S::bits, 32>}, .usage = ": bits of output file is 32 long"},
    {.word = "-bit32float", .sets = {set<&S::bits, 32>, set<&S::format_tag, 3>},
     .usage = ": bits of output file is 32 float"},
    {.word = "-bit64", .sets = {set<&S::bits, 64>, set<&S::format_tag, 3>},
     .usage = ": bits of output file is 64 double"},
    // input sources
    {.word = "-headofs", .sets = {set<&R::raw_input, true>}, .args = {integer64<&R::head_offset>()},
     .usage = "byte : header offset size"},
    {.word = "-format", .handler = opt_format, .handler_words = 5,
     .usage = "sec freq chn bit tag : format of input file"},
    // output sinks
    {.word = "-device", .args = {integer<&R::waveout_device>().defaults_to(-1)}, .usage = "n : no. of sound device"},
    {.word = "-text", .sets = {set<&R::output_text, true>}, .usage = ": text output"},
    {.word = "-quality", .sets = {set<&R::quality_on, true>}, .args = {real<&R::quality>(0.0, 1.0)},
     .usage = "q : quality of MP3, Opus and Ogg Vorbis output, 0 to 1 (default: the encoder's)"},
    {.word = "-bitrate", .args = {integer<&R::bitrate>(1.0, 100000.0)},
     .usage = "kbps : bitrate of MP3 (constant) and Opus output (default: variable)"},
};

}  // namespace

const StageFamily kIoOptions = {
    .name = "container, formats, sources and sinks",
    .options = kRows,
};
