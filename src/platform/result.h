#pragma once

// Errors are values. An Error carries one human-readable message, the kind
// of failure a caller may act on, and, when it wraps a lower-level failure,
// that failure as its cause. Only the outermost message is ever shown to
// the page; the chain exists for logs and tests.
//
// A failure is told apart by its kind, never by its words: messages are
// for people and may change.
//
//   Result<Json> load() {
//       std::string text = TRY(read_text());   // returns the error at once
//       ...
//   }

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavrin {

// What callers do something different about. Everything else is Other.
enum class ErrorKind {
    Other,
    // No reply at all: the name did not resolve, the connection was refused
    // or found no route, or the peer closed it without a word.
    Unreachable,
    // The client's own time-out for the whole exchange.
    TimedOut,
    // The request's own bound on the reply's head.
    HeaderTimedOut,
    // The media server's bound on the reply's head.
    HeadersTooSlow,
    // A JSON reply's bound on the whole reply.
    ReplyTooSlow,
    // The transfer moved under the stall rate for the stall time.
    Stalled,
    Cancelled,
    // More bytes than the reader takes.
    TooLarge,
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : m_message(std::move(message)) {}
    Error(ErrorKind kind, std::string message) : m_kind(kind), m_message(std::move(message)) {}
    Error(std::string message, Error cause)
        : m_message(std::move(message)), m_cause(std::make_shared<Error>(std::move(cause))) {}

    ErrorKind kind() const { return m_kind; }
    const std::string& message() const { return m_message; }
    const Error* cause() const { return m_cause.get(); }

    // "outer: inner: innermost" for diagnostics; never sent to the page.
    std::string chain() const {
        std::string out = m_message;
        for (const Error* c = cause(); c; c = c->cause()) out += ": " + c->message();
        return out;
    }

private:
    ErrorKind m_kind = ErrorKind::Other;
    std::string m_message;
    std::shared_ptr<Error> m_cause;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_data.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T release_value() { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& { return std::get<1>(m_data); }
    Error&& error() && { return std::get<1>(std::move(m_data)); }

private:
    std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    void release_value() {}
    const Error& error() const& { return *m_error; }
    Error&& error() && { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

}  // namespace tavrin

// The value of a Result, or a return of its error from the enclosing
// function (which returns a Result or an Error). A GNU statement expression,
// which GCC and Clang both take.
#define TRY(expression)                                                             \
    ({                                                                              \
        auto&& tavrin_try_result_ = (expression);                                   \
        if (!tavrin_try_result_.ok()) return std::move(tavrin_try_result_).error(); \
        tavrin_try_result_.release_value();                                         \
    })
