#include "config/argument_sources.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string base_name(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens `name` for reading, else the file of the same name in the program's folder; `tried`
// gets the second path, `opened` the path that was opened.
std::FILE* open_with_fallback(const std::string& name, std::string& tried, std::string& opened)
{
    std::FILE* f = std::fopen(name.c_str(), "r");
    tried = program_folder() + base_name(name);
    opened = name;
    if (!f) {
        f = std::fopen(tried.c_str(), "r");
        opened = tried;
    }
    return f;
}

enum class LineRead { line, end, too_long, failed };

// Reads one line without its line feed, taking at most kMaxSourceLine characters of it: a
// longer line stops the reading there (a device without line feeds is never read to its end).
// A zero byte ends the line's text, as it ends a C string. `failed` leaves errno telling why
// (a folder, a read error).
LineRead next_line(std::FILE* f, std::string& line)
{
    line.clear();
    size_t count = 0;
    bool zero = false;
    errno = 0;
    for (int ch; (ch = std::getc(f)) != EOF;) {
        if (ch == '\n')
            return LineRead::line;
        if (++count > kMaxSourceLine)
            return LineRead::too_long;
        zero = zero || ch == 0;
        if (!zero)
            line += static_cast<char>(ch);
    }
    if (std::ferror(f))
        return LineRead::failed;
    return count > 0 ? LineRead::line : LineRead::end;
}

// "Could not read '%s': %s\n" for a failed read of `name`.
std::string read_failure(const std::string& name)
{
    return format_text("Could not read '%s': %s\n", name.c_str(), std::strerror(errno ? errno : EIO));
}

// The next word of `text` from `i` on, cut as split_words cuts; false when only separators
// are left. `closed` is false for a quoted word that runs to the end of the text.
bool next_word(const std::string& text, size_t& i, std::string& word, bool& closed)
{
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    if (i >= n)
        return false;
    closed = true;
    size_t end;
    if (text[i] == '"') {
        ++i;
        end = text.find('"', i);
        if (end == std::string::npos) {
            end = n;
            closed = false;
        }
        word = text.substr(i, end - i);
        i = end + 2;  // the closing quote and the character after it
    } else {
        end = text.find(' ', i);
        if (end == std::string::npos)
            end = n;
        word = text.substr(i, end - i);
        i = end + 1;
    }
    return true;
}

// True when a quoted word of `line` has no closing quote in it.
bool has_unclosed_quote(const std::string& line)
{
    size_t i = 0;
    std::string word;
    bool closed = true;
    while (next_word(line, i, word, closed))
        if (!closed)
            return true;
    return false;
}

// Leading blanks off; trailing line feeds, carriage returns and blanks off.
std::string trim_line(const std::string& line)
{
    size_t b = line.find_first_not_of(' ');
    if (b == std::string::npos)
        return std::string();
    size_t e = line.size();
    while (e > b && (line[e - 1] == '\n' || line[e - 1] == '\r' || line[e - 1] == ' '))
        --e;
    return line.substr(b, e - b);
}

// The text of an inherited descriptor: mapped read-only, at most `limit` bytes, up to the first
// zero byte. The descriptor is closed afterwards (the standard streams stay open).
bool map_descriptor(uint32_t handle, size_t limit, std::string& text)
{
    text.clear();
    if (handle > static_cast<uint32_t>(INT_MAX))
        return false;
    const int fd = static_cast<int>(handle);
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && st.st_size > 0) {
        size_t size = static_cast<size_t>(st.st_size) < limit ? static_cast<size_t>(st.st_size) : limit;
        void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (view == MAP_FAILED) {
            ok = false;
        } else {
            const char* p = static_cast<const char*>(view);
            text.assign(p, strnlen(p, size));
            ::munmap(view, size);
        }
    }
    if (fd > 2 && ::fcntl(fd, F_GETFD) != -1)
        ::close(fd);
    return ok;
}

}  // namespace

std::string program_folder()
{
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool append_word(ArgumentList& words, const std::string& word, const std::string& source, std::string& error)
{
    const std::string in = source.empty() ? std::string() : " in " + source;
    if (word.size() > kMaxText) {
        error = format_text("\nArgument%s is longer than %d characters: '%.40s...'\n", in.c_str(),
                            static_cast<int>(kMaxText), word.c_str());
        return false;
    }
    if (words.size() >= kMaxWords) {
        error = format_text("\nToo many arguments (at most %d words)%s.\n", static_cast<int>(kMaxWords), in.c_str());
        return false;
    }
    words.push_back(word);
    return true;
}

int split_words(const std::string& text, ArgumentList& words, const std::string& source, std::string& error)
{
    size_t i = 0;
    int appended = 0;
    std::string word;
    bool closed = true;
    while (next_word(text, i, word, closed)) {
        if (!append_word(words, word, source, error))
            return -1;
        ++appended;
    }
    return appended;
}

bool read_config_file(const std::string& name, std::string& text, std::string* opened_path)
{
    std::string tried, opened;
    std::FILE* f = open_with_fallback(name, tried, opened);
    if (!f) {
        std::fprintf(stderr, "Could not open '%s'\n", tried.c_str());
        return false;
    }
    text.clear();
    std::string line;
    int number = 0;
    bool ok = true;
    for (LineRead got; ok && (got = next_line(f, line)) != LineRead::end;) {
        ++number;
        if (got == LineRead::failed) {
            std::fprintf(stderr, "%s", read_failure(opened).c_str());
            ok = false;
            break;
        }
        if (got == LineRead::too_long) {
            std::fprintf(stderr, "\nLine %d of configuration file '%s' is longer than %d characters.\n", number,
                         name.c_str(), static_cast<int>(kMaxSourceLine));
            ok = false;
            break;
        }
        size_t b = line.find_first_not_of(' ');
        if (b == std::string::npos || line[b] == '#' || line[b] == '\r' || line[b] == '\n')
            continue;
        std::string kept = trim_line(line);
        if (kept.size() > kMaxConfigLine) {
            std::fprintf(stderr, "\nLine %d of configuration file '%s' is longer than %d characters.\n", number,
                         name.c_str(), static_cast<int>(kMaxConfigLine));
            ok = false;
        } else if (has_unclosed_quote(kept)) {
            std::fprintf(stderr, "\nLine %d of configuration file '%s' opens a quote that it does not close.\n",
                         number, name.c_str());
            ok = false;
        } else if (text.size() + kept.size() + 1 > kMaxJoinedText) {
            std::fprintf(stderr, "\nConfiguration file '%s' holds more than %d characters of arguments.\n",
                         name.c_str(), static_cast<int>(kMaxJoinedText));
            ok = false;
        } else {
            text += kept;
            text += ' ';
        }
    }
    std::fclose(f);
    if (opened_path)
        *opened_path = opened;
    return ok;
}

bool read_mapping_text(uint32_t handle, std::string& text, std::string& error)
{
    std::string raw;
    if (!map_descriptor(handle, kMaxJoinedText + 1, raw)) {
        error = format_text("\nCould not map MappedView (%d)\n", static_cast<int>(handle));
        return false;
    }
    if (raw.size() > kMaxJoinedText) {
        error = format_text("\nThe text of file mapping %d is longer than %d characters.\n", static_cast<int>(handle),
                            static_cast<int>(kMaxJoinedText));
        return false;
    }
    text.clear();
    bool comment = false;
    for (char ch : raw) {
        if (ch == '\n')
            comment = false;
        else if (comment)
            continue;
        else if (ch == '#') {
            comment = true;
            continue;
        }
        text += (ch == '\r' || ch == '\n') ? ' ' : ch;
    }
    return true;
}

bool read_name_list(const std::string& list_file, uint32_t handle, std::vector<std::string>& names,
                    std::string& error, std::string* opened_path)
{
    names.clear();
    if (handle != 0) {
        // 128 names of at most 259 characters and their line feeds: a longer text holds more names
        std::string raw;
        if (!map_descriptor(handle, kMaxNames * (kMaxNameLength + 1), raw)) {
            error = format_text("Failed in MapViewOfFileEx (handle = %d)\n", static_cast<int>(handle));
            return false;
        }
        size_t at = 0;
        while (at < raw.size() && names.size() < kMaxNames) {
            size_t lf = raw.find('\n', at);
            size_t end = lf == std::string::npos ? raw.size() : lf;
            if (end - at > kMaxNameLength) {
                error = format_text("\nName %d of the name list in file mapping %d is longer than %d characters.\n",
                                    static_cast<int>(names.size()), static_cast<int>(handle),
                                    static_cast<int>(kMaxNameLength));
                return false;
            }
            names.push_back(raw.substr(at, end - at));
            at = end + 1;
        }
        return true;
    }
    if (list_file.empty())
        return true;
    std::string tried, opened;
    std::FILE* f = open_with_fallback(list_file, tried, opened);
    if (!f) {
        error = format_text("Could not open '%s'\n", tried.c_str());
        return false;
    }
    std::string line;
    bool ok = true;
    int number = 0;
    for (LineRead got; names.size() < kMaxNames && (got = next_line(f, line)) != LineRead::end;) {
        ++number;
        if (got == LineRead::failed) {
            error = read_failure(opened);
            ok = false;
            break;
        }
        if (got == LineRead::too_long) {
            error = format_text("\nLine %d of the name list '%s' is longer than %d characters.\n", number,
                                list_file.c_str(), static_cast<int>(kMaxSourceLine));
            ok = false;
            break;
        }
        std::string name = trim_line(line);
        if (name.empty())
            continue;
        if (name.size() > kMaxNameLength) {
            error = format_text("\nName %d of the name list '%s' is longer than %d characters.\n",
                                static_cast<int>(names.size()), list_file.c_str(), static_cast<int>(kMaxNameLength));
            ok = false;
            break;
        }
        names.push_back(name);
    }
    std::fclose(f);
    if (opened_path)
        *opened_path = opened;
    return ok;
}
