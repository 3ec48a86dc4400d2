// The source folders form layers, bottom-up: stage; io and config; filters, dynamics and
// pictures; run. A file includes headers of its own layer and the ones below, never above.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace {

// The layer of a source folder, -1 for a folder outside the layers.
int layer_of(const std::string& folder)
{
    static const struct {
        const char* folder;
        int layer;
    } kLayers[] = {
        {"stage", 0}, {"io", 1}, {"config", 1}, {"filters", 2}, {"dynamics", 2}, {"pictures", 2}, {"run", 3},
    };
    for (const auto& l : kLayers)
        if (folder == l.folder)
            return l.layer;
    return -1;
}

}  // namespace

TEST(Layers, NoSourceIncludesAHeaderOfAHigherLayer)
{
    namespace fs = std::filesystem;
    const fs::path src = fs::path(TONEKIT2_SOURCE_DIR) / "src";
    static const std::regex include(R"(^\s*#\s*include\s+"([a-z_]+)/)");
    int files = 0;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file())
            continue;
        const fs::path rel = fs::relative(e.path(), src);
        if (rel.begin() == rel.end() || std::next(rel.begin()) == rel.end())
            continue;  // a file at the top (main.cpp) stands above every layer
        const std::string folder = rel.begin()->string();
        const int own = layer_of(folder);
        ASSERT_GE(own, 0) << "folder without a layer: " << folder;
        ++files;
        std::ifstream in(e.path());
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            std::smatch m;
            if (!std::regex_search(line, m, include))
                continue;
            const int theirs = layer_of(m[1].str());
            EXPECT_LE(theirs, own) << rel.string() << ":" << n << " includes " << m[1].str() << "/";
        }
    }
    EXPECT_GT(files, 0) << "no sources under " << src;
}
