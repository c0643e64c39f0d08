#include "engine/output/transaction.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>

#include "engine/probe/model.hpp"
#include "engine/base/text.hpp"

namespace tovalin::engine {
namespace fs = std::filesystem;

namespace {

std::string u128_to_string(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string digits;
  while (v > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return {digits.rbegin(), digits.rend()};
}

}  // namespace

std::string staging_name(std::uint64_t pid, unsigned __int128 nanos_since_epoch) {
  return ".tovalin-" + std::to_string(pid) + "-" + u128_to_string(nanos_since_epoch) + ".tmp";
}

fs::path without_trailing_separators(const fs::path& output) {
  std::string text = output.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

Result<OutputTransaction> OutputTransaction::create(const fs::path& requested) {
  // "out/" names the folder "out": without this its parent would be "out"
  // itself, created here before any work, and publishing onto it would fail.
  const fs::path output = without_trailing_separators(requested);
  if (output.empty() || output == "/" || output.filename() == "." || output.filename() == "..") {
    return Error(ErrorCode::OutputFailed, "output path has no usable folder name: " + display(requested));
  }
  // Anything at the output path (file, folder, link to an existing object)
  // refuses the task; a failed query counts as "nothing there".
  struct stat st {};
  if (::stat(output.c_str(), &st) == 0) return Error(ErrorCode::OutputFailed, "output path already exists: " + display(output));

  fs::path parent = output.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) {
    return Error::from_error_code(ec).context("cannot create output parent: " + display(parent)).with_code(ErrorCode::OutputFailed);
  }

  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  if (since_epoch.count() < 0) {
    return Error("the clock reads " + std::to_string(-secs.count()) + " s before 1970")
        .context("system clock is before Unix epoch");
  }
  auto sub = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
  unsigned __int128 nanos = static_cast<unsigned __int128>(secs.count()) * 1000000000u +
                            static_cast<unsigned __int128>(sub.count());

  fs::path staging = parent / staging_name(static_cast<std::uint64_t>(::getpid()), nanos);
  if (::mkdir(staging.c_str(), 0777) != 0) {
    return Error::from_errno(errno)
        .context("cannot create task temporary directory: " + display(staging))
        .with_code(ErrorCode::OutputFailed);
  }
  return OutputTransaction(output, staging);
}

OutputTransaction::OutputTransaction(OutputTransaction&& other) noexcept
    : final_path_(std::move(other.final_path_)),
      staging_path_(std::move(other.staging_path_)),
      committed_(other.committed_) {
  // The moved-from transaction owns nothing any more.
  other.staging_path_.clear();
  other.committed_ = true;
}

OutputTransaction::~OutputTransaction() { discard(); }

void OutputTransaction::discard() noexcept {
  if (committed_ || staging_path_.empty()) return;
  std::error_code ec;
  fs::remove_all(staging_path_, ec);  // a failure leaves leftovers in the hidden folder
  staging_path_.clear();
}

Result<fs::path> OutputTransaction::commit() && {
  // Another task (a second run given the same output) may have published
  // there while this one worked; rename would replace an empty folder.
  struct stat st {};
  const bool taken = ::stat(final_path_.c_str(), &st) == 0;
  if (taken || ::rename(staging_path_.c_str(), final_path_.c_str()) != 0) {
    const int err_no = taken ? EEXIST : errno;
    if (err_no == EEXIST || err_no == ENOTEMPTY || err_no == ENOTDIR) {
      discard();
      return Error(ErrorCode::OutputFailed,
                   "cannot publish: the output folder appeared meanwhile: " + display(final_path_));
    }
    errno = err_no;
    Error err = Error::from_errno(errno).context("cannot publish " + display(staging_path_) + " as " +
                                                 display(final_path_))
                    .with_code(ErrorCode::OutputFailed);
    discard();
    return err;
  }
  committed_ = true;
  return final_path_;
}

std::string task_result_line(std::string_view task, const fs::path& output, std::uint64_t files,
                             std::optional<std::uint64_t> attempts) {
  // nlohmann's default object keeps keys sorted, which gives the order
  // attempts, files, output, status, task.
  nlohmann::json j = nlohmann::json::object();
  j["status"] = "ok";
  j["task"] = std::string(task);
  j["files"] = files;
  j["output"] = output.string();
  if (attempts) j["attempts"] = *attempts;
  // Invalid UTF-8 in the path becomes U+FFFD.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tovalin::engine
