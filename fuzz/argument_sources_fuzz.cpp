// Fuzz harness: the readers of argument words from outside the command line. The same bytes
// are cut into words, read as a configuration file, as the text of a file mapping, and as a
// list of output names from a file and from a mapping. Each reader either succeeds within its
// limits or names its failure.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config/argument_sources.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

void check_words(const ArgumentList& words)
{
    fuzz_check(words.size() <= kMaxWords, "at most 255 words");
    for (const std::string& w : words)
        fuzz_check(w.size() <= kMaxText, "a word within its length limit");
}

void split_text(const std::string& text)
{
    ArgumentList words;
    std::string error;
    int n = split_words(text, words, "fuzz input", error);
    fuzz_check(n >= 0 ? static_cast<size_t>(n) == words.size() : !error.empty(), "split result");
    check_words(words);
}

void check_names(const std::vector<std::string>& names)
{
    fuzz_check(names.size() <= kMaxNames, "at most 128 names");
    for (const std::string& n : names)
        fuzz_check(n.size() <= kMaxNameLength, "a name within its length limit");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    fuzz_enter_work_folder();
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    split_text(bytes);

    // a configuration file; messages about it go to standard error
    {
        int fd = fuzz_memfd(data, size);
        if (fd >= 0) {
            std::string text;
            if (read_config_file(fuzz_fd_path(fd), text)) {
                fuzz_check(text.size() <= kMaxJoinedText, "joined configuration text within its limit");
                split_text(text);
            }
            ::close(fd);
        }
    }

    // the text of a file mapping; the reader closes the descriptor
    {
        int fd = fuzz_memfd(data, size);
        if (fd >= 0) {
            std::string text, error;
            if (read_mapping_text(static_cast<uint32_t>(fd), text, error)) {
                fuzz_check(text.size() <= kMaxJoinedText, "mapping text within its limit");
                fuzz_check(text.find('\n') == std::string::npos, "line ends became blanks");
                split_text(text);
            } else {
                fuzz_check(!error.empty(), "a refused mapping names its reason");
            }
            fuzz_check(::fcntl(fd, F_GETFD) == -1, "the mapping descriptor is closed after reading");
        }
    }

    // output names from a file, then from a mapping
    {
        int fd = fuzz_memfd(data, size);
        if (fd >= 0) {
            std::vector<std::string> names;
            std::string error;
            if (read_name_list(fuzz_fd_path(fd), 0, names, error))
                check_names(names);
            else
                fuzz_check(!error.empty(), "a refused name list names its reason");
            ::close(fd);
        }
        fd = fuzz_memfd(data, size);
        if (fd >= 0) {
            std::vector<std::string> names;
            std::string error;
            if (read_name_list(std::string(), static_cast<uint32_t>(fd), names, error))
                check_names(names);
            else
                fuzz_check(!error.empty(), "a refused name list names its reason");
        }
    }
    return 0;
}
