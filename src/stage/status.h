// The outcome of a step that can fail: success, or the complete message of the failure, which
// the caller passes on until the top prints it (followed by "Fatal error.").
#pragma once

#include <optional>
#include <string>
#include <utility>

class [[nodiscard]] Status {
public:
    Status() = default;
    static Status failure(std::string message)
    {
        Status s;
        s.message_ = std::move(message);
        return s;
    }

    bool ok() const { return !message_; }
    explicit operator bool() const { return ok(); }
    // The message of a failure, as it is to be printed ("" for success).
    const std::string& message() const
    {
        static const std::string kNone;
        return message_ ? *message_ : kNone;
    }

private:
    std::optional<std::string> message_;
};
