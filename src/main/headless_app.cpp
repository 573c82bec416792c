/*
 * Stands in for the desktop shell: windows are refused, events go to a callback, and paths and
 * links use the platform layer.
 */
#include "main/headless_app.h"

#include "platform/opener.h"
#include "platform/paths.h"

namespace tavrin {

Result<std::shared_ptr<Window>> HeadlessApp::create_window(const WindowSpec&) {
    return Error("no windows in headless mode");
}

Result<void> HeadlessApp::emit(const std::string& event, const Json& payload) {
    // Held while the sink runs, so events arrive singly; the sink must not emit again.
    std::lock_guard lock(m_mutex);
    if (m_sink) m_sink(event, payload);
    return {};
}

std::filesystem::path HeadlessApp::resource_dir() const { return platform::executable_dir(); }

Result<void> HeadlessApp::open_url(const std::string& url) { return platform::open_with_desktop(url); }

}  // namespace tavrin
