#include "io/message_filter.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "io/fd_io.h"

namespace {

constexpr size_t kKeptBytes = 4096;

struct Filter {
    bool quiet = false;
    std::mutex lock;      // the interrupt thread writes too
    std::string name;     // the file the messages are about
    bool begun = false;   // a message about it has been written
    std::string kept;     // its failure text
};

Filter* g_filter = nullptr;
thread_local int t_report_depth = 0;

bool is_line_end(char ch) { return ch == '\n' || ch == '\r'; }

ssize_t filter_write(void* cookie, const char* data, size_t size)
{
    Filter& f = *static_cast<Filter*>(cookie);
    const int saved_errno = errno;
    std::string_view text(data, size);
    if (t_report_depth > 0) {
        if (!f.quiet)
            write_full(STDERR_FILENO, data, size);
        errno = saved_errno;
        return static_cast<ssize_t>(size);
    }
    std::lock_guard<std::mutex> hold(f.lock);
    std::string_view message = text;
    if (!f.begun) {
        // the line ends that separate a message from the report before it
        size_t first = 0;
        while (first < message.size() && is_line_end(message[first]))
            ++first;
        message.remove_prefix(first);
        if (!message.empty()) {
            f.begun = true;
            if (f.quiet && !f.name.empty()) {
                const std::string prefix = f.name + ": ";
                write_full(STDERR_FILENO, prefix.data(), prefix.size());
            }
        }
    }
    if (f.kept.size() < kKeptBytes)
        f.kept.append(message.substr(0, kKeptBytes - f.kept.size()));
    if (f.quiet)
        write_full(STDERR_FILENO, message.data(), message.size());
    else
        write_full(STDERR_FILENO, data, size);
    errno = saved_errno;
    return static_cast<ssize_t>(size);
}

}  // namespace

void install_message_filter(bool quiet)
{
    if (g_filter)
        return;
    auto* f = new Filter;  // lives as long as the process writes messages
    f->quiet = quiet;
    cookie_io_functions_t io{};
    io.write = filter_write;
    std::FILE* stream = fopencookie(f, "w", io);
    if (!stream) {
        delete f;
        return;
    }
    std::setvbuf(stream, nullptr, _IONBF, 0);
    std::fflush(stderr);
    g_filter = f;
    stderr = stream;  // the C library's streams are variables that may be set
}

bool message_filter_installed() { return g_filter != nullptr; }

void messages_about(const std::string& name)
{
    if (!g_filter)
        return;
    std::lock_guard<std::mutex> hold(g_filter->lock);
    g_filter->name = name;
    g_filter->begun = false;
    g_filter->kept.clear();
}

std::string failure_text()
{
    if (!g_filter)
        return std::string();
    std::lock_guard<std::mutex> hold(g_filter->lock);
    std::string text = g_filter->kept;
    while (!text.empty() && is_line_end(text.back()))
        text.pop_back();
    return text;
}

ReportText::ReportText() { ++t_report_depth; }

ReportText::~ReportText() { --t_report_depth; }
