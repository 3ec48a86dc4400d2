/*
 * Supplies fuzz harnesses with input files and a scratch directory to run in. Entering the work
 * folder must come before restoring files, because relative names resolve against the current
 * directory. Failed setup steps abort through fuzz_check, whereas fuzz_memfd leaves a failure to
 * its caller.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "stage/settings.h"
#include "io/fd_io.h"
#include "io/wave_header.h"

namespace {

std::string g_work_folder;

void remove_work_folder()
{
    std::error_code ec;
    std::filesystem::remove_all(g_work_folder, ec);
}

}  // namespace

int fuzz_memfd(const uint8_t* data, size_t size)
{
    int fd = ::memfd_create("fuzz-input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // Empty input skips the write, so data may be null when size is 0.
    if ((size > 0 && !write_full(fd, data, size)) || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string fuzz_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

void fuzz_enter_work_folder()
{
    // A non-empty path marks the setup as done.
    if (!g_work_folder.empty())
        return;
    std::string pattern = (std::filesystem::temp_directory_path() / "tonekit2-fuzz-XXXXXX").string();
    fuzz_check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    g_work_folder = pattern;
    fuzz_check(::chdir(g_work_folder.c_str()) == 0, "chdir");
    std::atexit(remove_work_folder);
    int null_fd = ::open("/dev/null", O_RDONLY);
    fuzz_check(null_fd >= 0 && ::dup2(null_fd, 0) == 0, "/dev/null on standard input");
    // If descriptor 0 was closed beforehand, open may return 0 itself; closing it would undo the
    // redirection.
    if (null_fd != 0)
        ::close(null_fd);
}

void fuzz_restore_file(const char* name, const std::string& bytes)
{
    struct stat st;
    if (::stat(name, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == bytes.size())
        return;
    std::error_code ec;
    // Clears whatever else holds the name, such as a directory, which open could not replace.
    std::filesystem::remove_all(name, ec);
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    fuzz_check(fd >= 0 && write_full(fd, bytes.data(), bytes.size()), name);
    ::close(fd);
}

std::string fuzz_wave_file(unsigned channels, unsigned rate, unsigned bits, size_t frames)
{
    WaveFormat fmt;
    set_wave_format(fmt, channels, rate, bits, 1);
    const size_t data_bytes = frames * fmt.block_align;
    uint8_t header[kMaxWaveHeader];
    size_t length = build_wave_header(header, fmt, data_bytes, WaveLayout::plain);
    std::string file(reinterpret_cast<const char*>(header), length);
    // Bytes run 0, 37, 74 and so on, wrapping at 256: index 7 gives 259, stored as 3.
    for (size_t i = 0; i < data_bytes; ++i)
        file += static_cast<char>((i * 37u) & 0xFF);
    return file;
}

void fuzz_check(bool ok, const char* what)
{
    if (ok)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    // abort skips atexit handlers, so the work folder remains after a failed check.
    std::abort();
}
