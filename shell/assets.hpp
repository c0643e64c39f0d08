#pragma once
// The interface files compiled into the program, served to the web view from
// the application's own URI scheme.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace tovalin::shell {

// The scheme and the address of the interface's entry page.
inline constexpr std::string_view kScheme = "tovalin";
inline constexpr std::string_view kAppOrigin = "tovalin://app";
inline constexpr std::string_view kAppIndex = "tovalin://app/index.html";

// Registers the scheme on the context; the requests are answered from the
// compiled-in files.
void register_asset_scheme(WebKitWebContext* context);

// The MIME type for a file name, by its extension.
std::string mime_type_for(std::string_view name);

}  // namespace tovalin::shell
