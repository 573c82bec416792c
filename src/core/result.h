#pragma once

// Errors are values. An Error carries one human-readable message and, when
// it wraps a lower-level failure, that failure as its cause. Only the
// outermost message is ever shown to the page; the chain exists for logs
// and tests.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavrin {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : m_message(std::move(message)) {}
    Error(std::string message, Error cause)
        : m_message(std::move(message)), m_cause(std::make_shared<Error>(std::move(cause))) {}

    const std::string& message() const { return m_message; }
    const Error* cause() const { return m_cause.get(); }

    // "outer: inner: innermost" for diagnostics; never sent to the page.
    std::string chain() const {
        std::string out = m_message;
        for (const Error* c = cause(); c; c = c->cause()) out += ": " + c->message();
        return out;
    }

private:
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
    const Error& error() const& { return *m_error; }
    Error&& error() && { return std::move(*m_error); }

private:
    std::optional<Error> m_error;
};

}  // namespace tavrin
