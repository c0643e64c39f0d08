// tovalin-cli: the command-line program.
//   tovalin-cli probe FILE    prints the media summary as JSON

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/probe_error.hpp"
#include "cli/args.hpp"

namespace fs = std::filesystem;

namespace {

// The folder "resources" beside the program (a build tree), else the
// installed data folder.
std::optional<fs::path> resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = exe.parent_path() / "resources";
    if (fs::is_directory(beside, ec)) return beside;
  }
  return fs::path(TOVALIN_INSTALL_DATADIR);
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = tovalin::cli::parse_arguments(args);
  std::cout << parsed.out;
  std::cerr << parsed.err;
  if (!parsed.invocation) return parsed.exit_code;
  const auto& inv = *parsed.invocation;
  const std::string& file = inv.files.front();

  // The answer itself is the output (JSON on stdout, or on stderr for an
  // error): keep log lines out of both streams.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("tovalin_cli", std::make_shared<spdlog::sinks::null_sink_mt>()));

  if (inv.command == tovalin::cli::Command::probe) {
    auto answer = tovalin::app::probe_media_blocking(resource_dir(), fs::path(file));
    if (answer.ok) {
      std::cout << dump(answer.value) << '\n';
      return 0;
    }
    std::cerr << dump(answer.value) << '\n';
    return 1;
  }
  return 2;
}
