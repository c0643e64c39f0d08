#pragma once
// What a passed output validation measured, for the task's record: each
// check with the values it compared.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovalin::engine {

// What a passed validation measured: one record per check, with the values
// it compared. A check that does not apply has no record.
struct OutputValidation {
  std::string name;  // the file name
  double duration = 0;
  std::uint64_t size = 0;
  std::vector<nlohmann::ordered_json> checks;  // in the order they ran
};
struct ValidationReport {
  std::optional<std::uint64_t> attempts;       // a size split's attempts
  std::vector<nlohmann::ordered_json> checks;  // the checks over all outputs
  std::vector<OutputValidation> outputs;       // in name order
};
// {"attempts": N or null, "checks": [...], "outputs": [{"name", "duration", "size", "checks"}...]}
nlohmann::ordered_json to_json(const ValidationReport& report);

}  // namespace tovalin::engine
