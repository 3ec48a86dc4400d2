#include "io/ixml_tracks.h"

#include <cstdlib>

namespace {

// The text of the first element `tag` within `xml`, without its markup; `found` tells whether
// there is one.
std::string_view element(std::string_view xml, std::string_view tag, bool& found)
{
    std::string open = "<", close = "</";
    open.append(tag).append(">");
    close.append(tag).append(">");
    found = false;
    const size_t a = xml.find(open);
    if (a == std::string_view::npos)
        return {};
    const size_t from = a + open.size();
    const size_t b = xml.find(close, from);
    if (b == std::string_view::npos)
        return {};
    found = true;
    return xml.substr(from, b - from);
}

std::string_view trimmed(std::string_view s)
{
    const auto blank = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The text with &amp; &lt; &gt; &quot; &apos; decoded (any other '&' stays as it is).
std::string decoded(std::string_view s)
{
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& [entity, ch] : kEntities) {
                if (s.substr(i, entity.size()) == entity) {
                    out += ch;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += s[i++];
    }
    return out;
}

// A channel number from 1 in the element `tag` of `track`; 0 when it has none or it is not one.
int index_of(std::string_view track, std::string_view tag)
{
    bool found = false;
    const std::string text(trimmed(element(track, tag, found)));
    if (!found || text.empty() || text.size() > 9)
        return 0;
    for (char ch : text)
        if (ch < '0' || ch > '9')
            return 0;
    return std::atoi(text.c_str());
}

}  // namespace

std::vector<std::string> ixml_track_names(std::string_view xml, int channels)
{
    std::vector<std::string> names(static_cast<size_t>(channels > 0 ? channels : 0));
    bool found = false;
    std::string_view list = element(xml, "TRACK_LIST", found);
    if (!found)
        return names;
    for (;;) {
        std::string_view track = element(list, "TRACK", found);
        if (!found)
            break;
        // on behind this track's end
        const size_t end = list.find("</TRACK>", static_cast<size_t>(track.data() - list.data()));
        list.remove_prefix(end + 8);
        int index = index_of(track, "INTERLEAVE_INDEX");
        if (index == 0)
            index = index_of(track, "CHANNEL_INDEX");
        std::string_view name = element(track, "NAME", found);
        if (!found || index < 1 || index > channels)
            continue;
        std::string& slot = names[static_cast<size_t>(index - 1)];
        if (slot.empty())
            slot = decoded(trimmed(name));
    }
    return names;
}
