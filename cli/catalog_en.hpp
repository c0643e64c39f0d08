#pragma once
// The English message and suggestion of every error code.

#include <string_view>
#include <vector>

namespace tovalin::cli {

struct CatalogEntry {
  std::string_view code;
  std::string_view message;
  std::string_view suggestion;
};

const std::vector<CatalogEntry>& english_catalog();
// The entry for a code, or null when the catalogue has none.
const CatalogEntry* find_english(std::string_view code);

}  // namespace tovalin::cli
