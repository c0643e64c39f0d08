#pragma once
// Helpers shared by the reliability suites: folder listings to prove that a
// command wrote nothing it should not have, and whole operations (plan, start,
// wait) driven through the command table as the window drives them.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/app/harness.hpp"
#include "tests/support/media.hpp"

namespace tovalin::test {

namespace fs = std::filesystem;

// Every path below `root` (relative, hidden ones included), with "/" after folders.
inline std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root, ec).native();
    if (it->is_directory(ec) && !it->is_symlink(ec)) rel += "/";
    out.insert(rel);
  }
  return out;
}

inline std::set<std::string> added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::set<std::string> out;
  for (const auto& p : after) {
    if (!before.count(p)) out.insert(p);
  }
  return out;
}

inline std::set<std::string> removed(const std::set<std::string>& before, const std::set<std::string>& after) {
  return added(after, before);
}

// A reply must be something the bridge can serialise (valid UTF-8 JSON), and
// an error must be an error record with a code (or, for argument errors, a
// plain string).
inline std::string describe_failure(const app::CommandOutcome& o) {
  std::string text;
  try {
    text = o.value.dump();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "reply cannot be serialised: " << e.what();
    return "<unserialisable>";
  }
  if (o.ok) return "";
  if (o.value.is_object()) {
    EXPECT_TRUE(o.value.contains("code") && o.value["code"].is_string() && !o.value["code"].get<std::string>().empty())
        << "error without a code: " << text;
    return o.value.value("code", "<no code>");
  }
  EXPECT_TRUE(o.value.is_string()) << text;
  return "<" + text + ">";
}

// How one operation ended: "ok" with the plan's output path, or the error code
// of the refusal (planning) or of the failed task.
struct OperationEnd {
  std::string code;       // "ok" when the task completed
  std::string detail;     // the error's detail, when it failed
  std::string output;     // the planned output path, when planning succeeded
  app::Json snapshot;     // the final snapshot, when a task ran
};

inline OperationEnd run_operation(Commands& c, const std::string& plan_command, const app::Json& request) {
  OperationEnd end;
  auto planned = c.call(plan_command, {{"request", request}});
  if (!planned.ok) {
    end.code = describe_failure(planned);
    if (planned.value.is_object()) end.detail = planned.value.value("detail", "");
    return end;
  }
  describe_failure(planned);
  end.output = planned.value.at("output").get<std::string>();
  auto started = c.call("start_task", {{"planId", planned.value.at("planId")}});
  if (!started.ok) {
    end.code = describe_failure(started);
    return end;
  }
  end.snapshot = c.wait_final(started.value.get<std::string>());
  try {
    (void)end.snapshot.dump();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "snapshot cannot be serialised: " << e.what();
  }
  if (end.snapshot.value("state", "") == "completed") {
    end.code = "ok";
  } else {
    const auto& err = end.snapshot["error"];
    EXPECT_TRUE(err.is_object() && err.contains("code")) << end.snapshot.dump();
    end.code = err.is_object() ? err.value("code", "<no code>") : "<no error>";
    end.detail = err.is_object() ? err.value("detail", "") : "";
  }
  return end;
}

// Whatever an operation added to `dir` must be its published output and
// nothing else: no staging folder, no stray file. On failure nothing is added.
inline void expect_only_output(const fs::path& dir, const std::set<std::string>& before, const OperationEnd& end,
                               const std::string& label) {
  const auto now = tree(dir);
  EXPECT_TRUE(removed(before, now).empty()) << label << ": something was removed";
  const auto extra = added(before, now);
  if (end.code != "ok") {
    EXPECT_TRUE(extra.empty()) << label << " (" << end.code << ") left: " << *extra.begin();
    return;
  }
  std::string out_rel = fs::relative(end.output, dir).native();
  ASSERT_FALSE(out_rel.empty()) << label;
  for (const auto& p : extra) {
    EXPECT_TRUE(p == out_rel || p == out_rel + "/" || p.starts_with(out_rel + "/"))
        << label << ": unexpected " << p << " (output " << out_rel << ")";
  }
  EXPECT_TRUE(fs::exists(end.output)) << label;
  for (const auto& o : end.snapshot["outputs"]) {
    EXPECT_TRUE(fs::exists(o.at("path").get<std::string>())) << label << ": missing output " << o.dump();
  }
}

}  // namespace tovalin::test
