#pragma once
// Advice for the command line where the window's advice does not fit: the
// window speaks of its buttons and fields, the command-line program of its
// options, with values written as it reads them.

#include <optional>
#include <string_view>

namespace tovalin::cli {

// The command-line advice for an error code, or nothing when the catalogue's
// advice serves as it is.
std::optional<std::string_view> cli_hint(std::string_view code);

}  // namespace tovalin::cli
