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
  CLI::App cli{"Tovalin: split and merge local video and audio files", "tovalin-cli"};
  cli.set_version_flag("--version", std::string(tovalin::app::config::kVersion));
  cli.require_subcommand(1);

  std::string file;
  auto* probe = cli.add_subcommand("probe", "Print the media summary of FILE as JSON");
  probe->add_option("FILE", file, "media file")->required();

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int rc = cli.exit(e);
    return rc == 0 ? 0 : 2;
  }

  // The answer itself is the output (JSON on stdout, or on stderr for an
  // error): keep log lines out of both streams.
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("tovalin_cli", std::make_shared<spdlog::sinks::null_sink_mt>()));

  if (probe->parsed()) {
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
