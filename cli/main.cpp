// tovalin-cli: the command-line program. It reaches the application through
// the same command table as the window; see `tovalin-cli --help`.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "cli/args.hpp"
#include "app/paths.hpp"
#include "cli/progress.hpp"
#include "cli/run.hpp"

namespace fs = std::filesystem;
using namespace tovalin::cli;

namespace {

// The program's resources; the configured installation folder when none is
// found, so that a missing FFmpeg is reported against the place it belongs.
std::optional<fs::path> resource_dir() {
  const fs::path installed = TOVALIN_INSTALL_DATADIR;
  return tovalin::app::resolve_resource_dir(tovalin::app::executable_path(), installed).value_or(installed);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = parse_arguments(args);
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (!parsed.invocation) return parsed.exit_code;
  const Invocation& inv = *parsed.invocation;

  // A closed pipe on the output ends the program through write errors, not SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);

  const bool task = inv.command != Command::probe && inv.command != Command::list;
  // The answers are the output: keep log lines out of both streams.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("tovalin_cli", std::make_shared<spdlog::sinks::null_sink_mt>()));

  Io io;
  io.out = stdout;
  io.err = stderr;
  io.progress = task && !inv.quiet && !inv.dry_run && is_terminal(stderr);
  int status = run_invocation(inv, io, resource_dir());
  std::fflush(nullptr);
  // Idle pool threads may still exist; leave without running destructors.
  std::_Exit(status);
}
