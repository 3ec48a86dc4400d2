// The track names that a field recorder writes into the iXML chunk of a poly WAVE file: the
// TRACK elements of its TRACK_LIST, each with its NAME and the channel it names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names of `channels` channels from the iXML document `xml`, by channel from 0; an empty
// name where no track names the channel. A track names the channel of its INTERLEAVE_INDEX (its
// place in the file's frames), or without one of its CHANNEL_INDEX, both counted from 1. The
// usual character entities are decoded; surrounding blanks are dropped.
std::vector<std::string> ixml_track_names(std::string_view xml, int channels);
