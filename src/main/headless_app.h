#pragma once

// An application handle without windows, for the command driver and tests:
// window lookups find none, window creation fails, events go to a sink.

#include <functional>
#include <mutex>

#include "core/app_handle.h"

namespace tavrin {

class HeadlessApp final : public AppHandle {
public:
    using EventSink = std::function<void(const std::string& event, const Json& payload)>;
    explicit HeadlessApp(EventSink sink) : m_sink(std::move(sink)) {}

    std::shared_ptr<Window> get_window(const std::string&) override { return nullptr; }
    Result<std::shared_ptr<Window>> create_window(const WindowSpec&) override;
    Result<void> emit(const std::string& event, const Json& payload) override;
    std::filesystem::path resource_dir() const override;
    Result<void> open_url(const std::string& url) override;

private:
    std::mutex m_mutex;
    EventSink m_sink;
};

}  // namespace tavrin
