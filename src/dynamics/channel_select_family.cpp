#include "dynamics/channel_select_family.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "io/channel_layout.h"

namespace {

// "3", "1,2", "5,6,1,2": numbers from 1 to kMaxChannels, separated by commas.
bool opt_channels(OptionCursor& cur, Config& c)
{
    const std::string word = cur.text();
    std::vector<int> list;
    size_t at = 0;
    for (;;) {
        const size_t comma = word.find(',', at);
        const std::string item = word.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int32_t n = 0;
        if (!read_integer(item, n) || n < 1 || n > kMaxChannels) {
            cur.usage_error("-channels: '" + word + "' is no list of channel numbers from 1 to " +
                            std::to_string(kMaxChannels) + " (\"3\", \"1,2\", \"5,6,1,2\")");
            return false;
        }
        list.push_back(n);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    c.settings.channel_list = std::move(list);
    return true;
}

const OptionRow kRows[] = {
    {.word = "-channels", .handler = opt_channels, .handler_words = 1,
     .usage = "list : keep and order the input channels by number (\"3\", \"1,2\", \"5,6,1,2\")"},
};

Status report_channel_select(const Config& c)
{
    const std::vector<int>& list = c.settings.channel_list;
    if (list.empty())
        return {};
    std::string text;
    for (int n : list)
        text += (text.empty() ? "" : ", ") + std::to_string(n);
    std::fprintf(stderr, "channels: %s of %u\n", text.c_str(), static_cast<unsigned>(c.input.channels));
    return {};
}

Status select_format(const Config& c, StreamFormat& f)
{
    return c.settings.channel_list.empty() ? Status{} : channel_select_format(c.settings.channel_list, f);
}

Status make_channel_select(const StageSetup& setup, std::unique_ptr<Stage>& stage)
{
    const std::vector<int>& list = setup.config.settings.channel_list;
    if (list.empty())
        return {};
    std::vector<int> indices;
    for (int n : list)
        indices.push_back(n - 1);
    stage = std::make_unique<ChannelSelectStage>(std::move(indices));
    return {};
}

}  // namespace

Status channel_select_format(const std::vector<int>& list, StreamFormat& f)
{
    const ChannelLayout layout(f.channels, f.layout);
    uint32_t mask = 0;
    bool in_order = true;
    for (size_t i = 0; i < list.size(); ++i) {
        const int n = list[i];
        if (n > f.channels)
            return Status::failure("\n-channels: the input has no channel " + std::to_string(n) + " (it has " +
                                   std::to_string(f.channels) + ").\n");
        if (std::count(list.begin(), list.end(), n) > 1)
            return Status::failure("\n-channels: channel " + std::to_string(n) + " is named more than once.\n");
        const uint32_t bit = layout.speaker(n - 1);
        in_order = in_order && bit != 0 && bit > mask;
        mask |= bit;
    }
    f.channels = static_cast<int>(list.size());
    f.layout = in_order ? mask : 0;
    return {};
}

void ChannelSelectStage::process(Block& b)
{
    for (size_t k = 0; k < list_.size(); ++k)
        std::copy_n(b.buf.ch(list_[k]), b.frames, b.spare.ch(static_cast<int>(k)));
}

const StageFamily kChannelSelectFamily = {
    .name = "channel selection",
    .options = kRows,
    .report = report_channel_select,
    .format = select_format,
    .make = make_channel_select,
};
