// Whole reads and writes on plain descriptors, going on after short transfers and interrupts;
// file identity.
#pragma once

#include <cstddef>
#include <string>

// An open descriptor, and whether it is ours to close: a move-only owner that closes the
// descriptor it owns when it is destroyed, reset or given another one. A borrowed descriptor (the
// process's standard input or output) is used the same way and never closed. Empty: -1.
class FileDescriptor {
public:
    FileDescriptor() = default;
    // Takes `fd` over (-1: empty).
    explicit FileDescriptor(int fd) : fd_(fd), owned_(fd >= 0) {}
    static FileDescriptor borrowed(int fd)
    {
        FileDescriptor d;
        d.fd_ = fd;
        return d;
    }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_), owned_(other.owned_) { other.forget(); }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            owned_ = other.owned_;
            other.forget();
        }
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    bool owned() const { return owned_; }
    // Closes an owned descriptor (a borrowed one is only let go); empty afterwards. Returns the
    // result of close, 0 when nothing was closed.
    int reset();
    // Gives the descriptor up without closing it; empty afterwards.
    int release()
    {
        const int fd = fd_;
        forget();
        return fd;
    }

private:
    void forget()
    {
        fd_ = -1;
        owned_ = false;
    }
    int fd_ = -1;
    bool owned_ = false;
};

// Reads until `n` bytes are in, the input ends or a read fails; returns the bytes read. `error`
// gets the errno of a failed read, or 0: only a read of 0 bytes is the end of the input.
size_t read_full(int fd, void* dst, size_t n, int& error);

// read_full that a wake-up descriptor can cut short: once `wake_fd` is readable it waits for
// nothing more and takes only the bytes the input already holds. `wake_fd` -1: read_full.
size_t read_full_until(int fd, void* dst, size_t n, int wake_fd, int& error);

// Opens an existing file for reading; a directory is refused with errno EISDIR, as no read of
// it could succeed. Returns the descriptor, or an empty one with errno set.
FileDescriptor open_for_reading(const std::string& name);

// "Could not read '<name>': <reason>\n", the message of a failed read.
std::string read_failure_text(const std::string& name, int error);
// A message about the file `name` that names it: `message` itself when it quotes the name
// already ("Could not open 'x.wav': ..."), else "'<name>': " and `message`.
std::string naming_file(const std::string& name, const std::string& message);

// Writes all `n` bytes; false when a write fails (errno tells why) or writes nothing (errno 0).
bool write_full(int fd, const void* src, size_t n);
// The same at offset `at` of a file, leaving its file offset where it stands.
bool pwrite_full(int fd, const void* src, size_t n, uint64_t at);

// Closes `fd`; false when the close reports a failure (file systems that write late report
// their write errors there), with its errno in `error`. An interrupted close (EINTR) has closed
// the descriptor on Linux and is no failure.
bool close_checked(int fd, int& error);

// True when both name one existing file (same device and inode, whatever the path: a relative
// and an absolute name, a symbolic link, a hard link).
bool same_file(const std::string& a, const std::string& b);
bool same_file(int fd, const std::string& path);

// True when writing `a` would write the file `b`: the same existing file (same_file), or two
// names of one place for a file that does not exist yet ("x.wav", "./x.wav", "/dir/x.wav").
bool same_file_or_name(const std::string& a, const std::string& b);
