#include "run/cut_split_family.h"

#include <cstdio>
#include <cstring>
#include <limits>


namespace {

// A decimal time at or below 0 becomes 0; the hours:minutes:seconds form is taken as it is.
double cut_time(OptionCursor& cur)
{
    bool in_time_form = false;
    const double t = cur.time(&in_time_form);
    return in_time_form || t > 0.0 ? t : 0.0;
}

// A time clamped to [lo, kMaxSplitSeconds] unless given as hours:minutes:seconds.
double split_seconds(OptionCursor& cur, double lo)
{
    bool in_time_form = false;
    const double t = cur.time(&in_time_form);
    return in_time_form ? t : clamp_value(t, lo, kMaxSplitSeconds);
}

// Every cut option replaces the ranges of the one before it.
void start_cut(Config& c, int count, bool in_bytes, bool tail)
{
    RunOptions& r = c.run;
    r.cut_active = true;
    r.cut_count = count;
    r.cut_in_bytes = in_bytes;
    r.cuttail = tail;
    std::memset(r.cut_start, 0, sizeof r.cut_start);
    std::memset(r.cut_end, 0, sizeof r.cut_end);
    std::memset(r.cut_offset, 0, sizeof r.cut_offset);
    std::memset(r.cut_size, 0, sizeof r.cut_size);
}

// Every split option replaces the lengths of the one before it.
void start_split(Config& c)
{
    FilterSettings& s = c.settings;
    s.split_active = 1;
    s.split_limit = 0;
    std::memset(s.split_time, 0, sizeof s.split_time);
    std::memset(s.split_bytes, 0, sizeof s.split_bytes);
}

// n, then n pairs: a count that does not fit the words before the two names is a usage error.
int pair_count(OptionCursor& cur, const char* option)
{
    const int n = clamp_value(cur.integer(), 0, kMaxCuts);
    if (cur.remaining() < 2u * static_cast<size_t>(n))
        cur.usage_error(std::string(option) + ": the list of " + std::to_string(n) +
                        " pairs runs into the input and output names.");
    return n;
}

// n, then n items: a count that does not fit fails with the option's own message.
bool list_count(OptionCursor& cur, const char* message, int& n)
{
    n = clamp_value(cur.integer(), 0, kMaxSplits);
    if (cur.remaining() < static_cast<size_t>(n))
        return cur.fail(message);
    return true;
}

bool opt_cut(OptionCursor& cur, Config& c)
{
    start_cut(c, 1, false, false);
    c.run.cut_start[0] = cut_time(cur);
    c.run.cut_end[0] = cut_time(cur);
    return true;
}

bool opt_cuttail(OptionCursor& cur, Config& c)
{
    opt_cut(cur, c);
    c.run.cuttail = true;
    return true;
}

bool opt_cutm(OptionCursor& cur, Config& c)
{
    const int n = pair_count(cur, "-cutm");
    start_cut(c, n, false, false);
    for (int k = 0; k < n; ++k) {
        c.run.cut_start[k] = cut_time(cur);
        c.run.cut_end[k] = cut_time(cur);
    }
    return true;
}

bool opt_cutb(OptionCursor& cur, Config& c)
{
    start_cut(c, 1, true, false);
    c.run.cut_offset[0] = static_cast<uint64_t>(cur.integer64());
    c.run.cut_size[0] = static_cast<uint64_t>(cur.integer64());
    return true;
}

bool opt_cutmb(OptionCursor& cur, Config& c)
{
    const int n = pair_count(cur, "-cutmb");
    start_cut(c, n, true, false);
    for (int k = 0; k < n; ++k) {
        c.run.cut_offset[k] = static_cast<uint64_t>(cur.integer64());
        c.run.cut_size[k] = static_cast<uint64_t>(cur.integer64());
    }
    return true;
}

bool opt_outfile_fm(OptionCursor&, Config& c)
{
    c.run.outfile_name.clear();
    return true;
}

bool opt_split(OptionCursor& cur, Config& c)
{
    start_split(c);
    c.settings.split_time[0] = split_seconds(cur, 1.0);
    return true;
}

bool opt_split2(OptionCursor& cur, Config& c)
{
    int n = 0;
    if (!list_count(cur, "\n-split2: -split2 n t1 t2 ...\n", n))
        return false;
    start_split(c);
    for (int k = 0; k < n; ++k)
        c.settings.split_time[k] = split_seconds(cur, 0.1);
    return true;
}

// Split points as input times: each file takes the difference to the point before. A point
// not after the one before gives no new length, so the last length goes on.
bool opt_split3(OptionCursor& cur, Config& c)
{
    int n = 0;
    if (!list_count(cur, "\n-split3: -split3 n t1 t2 ...\n", n))
        return false;
    start_split(c);
    double before = 0.0;
    for (int k = 0; k < n; ++k) {
        const double t = split_seconds(cur, 0.1);
        c.settings.split_time[k] = t > before ? t - before : 0.0;
        before = t;
    }
    return true;
}

bool opt_splitkbyte(OptionCursor& cur, Config& c)
{
    start_split(c);
    const int64_t n = cur.integer64();
    const uint64_t kbytes = n < 1 ? 1u : static_cast<uint64_t>(n);
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max() / 1024u;
    c.settings.split_limit = (kbytes > kMax ? kMax : kbytes) * 1024u;
    return true;
}

bool opt_splitbm(OptionCursor& cur, Config& c)
{
    int n = 0;
    if (!list_count(cur, "\n-splitbm: -splitbm n b1 b2 ...\n", n))
        return false;
    start_split(c);
    for (int k = 0; k < n; ++k)
        c.settings.split_bytes[k] = static_cast<uint64_t>(cur.integer64());
    c.settings.split_limit = c.settings.split_bytes[0];
    return true;
}

using R = RunOptions;

const OptionRow kCuttingRows[] = {
    {.word = "-cut", .handler = opt_cut, .handler_words = 2, .usage = "t1 t2 : cut file"},
    {.word = "-cuttail", .handler = opt_cuttail, .handler_words = 2, .usage = "t1 t2 : cut file from tail"},
    {.word = "-cutm", .handler = opt_cutm, .handler_words = kListWords,
     .usage = "n t11 t12 t21 t22 ... tn1 tn2 : multiple cut"},
    {.word = "-cutb", .handler = opt_cutb, .handler_words = 2, .usage = kNotInUsage},
    {.word = "-cutmb", .handler = opt_cutmb, .handler_words = kListWords, .usage = kNotInUsage},
};
const OptionRow kOutputListRows[] = {
    {.word = "-outfile",
     .sets = {set<&R::outfile_list, true>, set<&R::outfile_handle, 0u>},
     .args = {text<&R::outfile_name>()},
     .usage = "\"file\" : configuration file of names of outputs"},
    {.word = "-outfile_fm", .sets = {set<&R::outfile_list, true>}, .args = {handle<&R::outfile_handle>()},
     .handler = opt_outfile_fm,
     .usage = kNotInUsage},
};
const OptionRow kSplittingRows[] = {
    {.word = "-split", .handler = opt_split, .handler_words = 1, .usage = "t: split at each t sec"},
    {.word = "-split2", .handler = opt_split2, .handler_words = kListWords,
     .usage = "n t1 t2 ...tn : split at t1,t2,...,tn sec"},
    {.word = "-split3", .handler = opt_split3, .handler_words = kListWords,
     .usage = "n t1 t2 ...tn : split at t1,t2,...,tn sec of input file"},
    {.word = "-splitkbyte", .handler = opt_splitkbyte, .handler_words = 1,
     .usage = "n: split at each n kbyte of output data"},
    {.word = "-splitbm", .handler = opt_splitbm, .handler_words = kListWords, .usage = kNotInUsage},
    {.word = "-split_channels", .sets = {set<&R::split_channels, true>}, .usage = ": one output file for each channel"},
};

Status report_output_list(const Config& c)
{
    const RunOptions& r = c.run;
    if (!r.outfile_list)
        return {};
    if (r.outfile_handle != 0)
        std::fprintf(stderr, "outfile: file mapping\n");
    else
        std::fprintf(stderr, "outfile: %s\n", r.outfile_name.c_str());
    return {};
}

}  // namespace

const StageFamily kCuttingFamily = {
    .name = "cutting",
    .options = kCuttingRows,
};
const StageFamily kOutputListFamily = {
    .name = "output-name list",
    .options = kOutputListRows,
    .report = report_output_list,
};
const StageFamily kSplittingFamily = {
    .name = "splitting",
    .options = kSplittingRows,
};
