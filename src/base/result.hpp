#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace karvo {

// The one error type of the program. Errors of the platform (GError, CURLcode, errno) are
// turned into an Error at the edge that owns them; `message` is the text a caller may pass on.
struct Error {
    enum class Code {
        Failed,          // anything without a more precise code
        InvalidAddress,  // an address that does not parse
        WindowNotFound,  // the window was closed or never existed
        LabelTaken,      // a window with that label already exists
        ShellClosed,     // the event loop has ended; nothing more is carried out
        Unrecognised,    // a command name no handler accepts
    };

    Code code = Code::Failed;
    std::string message;

    static Error failed(std::string message) { return {Code::Failed, std::move(message)}; }
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }
inline tl::unexpected<Error> fail(Error::Code code, std::string message) {
    return tl::unexpected<Error>(Error{code, std::move(message)});
}
inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error::failed(std::move(message)));
}

}  // namespace karvo
