#pragma once
// The interface files compiled into the program, served to the web view from
// the application's own URI scheme.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tovalin::shell {

// The scheme and the address of the interface's entry page.
inline constexpr std::string_view kScheme = "tovalin";
inline constexpr std::string_view kAppOrigin = "tovalin://app";
inline constexpr std::string_view kAppIndex = "tovalin://app/index.html";

// The bytes and content type of a timeline file by handle and name, or
// nothing (the command table's timeline_asset).
using TimelineSource = std::function<std::optional<std::pair<std::shared_ptr<const std::string>, std::string>>(
    std::string_view id, std::string_view name)>;

// Registers the scheme on the context; the requests are answered from the
// compiled-in files, and the timeline addresses from `timelines`.
void register_asset_scheme(WebKitWebContext* context, TimelineSource timelines = {});

// The MIME type for a file name, by its extension.
std::string mime_type_for(std::string_view name);

}  // namespace tovalin::shell
