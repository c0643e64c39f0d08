// The updater against a loopback HTTPS server (openssl s_server) with a test
// key: only a signed, strictly newer release is installed.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/updater.hpp"
#include "tests/shell/minisign_test_key.hpp"

namespace tovalin::shell {
namespace {

namespace fs = std::filesystem;
using testing::TestKey;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, then overwrites the file.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Binds loopback port 0 so the kernel picks a free port, reads the number back with getsockname,
// then closes the socket so the server can bind it.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// True once something accepts connections on the port; used to wait for the server.
bool can_connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// The status from std::system; 0 means the command succeeded.
int run(const std::string& command) { return std::system(command.c_str()); }

class UpdaterInstall : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Suite-wide folder named by process id; anything left from an earlier run is removed first.
    root_ = fs::temp_directory_path() / ("tovalin-updater-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "www");
    // A certificate for 127.0.0.1 that only this test trusts.
    ASSERT_EQ(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                  "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                  (root_ / "key.pem").string() + "' -out '" + (root_ / "cert.pem").string() + "' 2>/dev/null"),
              0);
    port_ = free_port();
    // The child serves root_/www over TLS: s_server -WWW answers GET requests with files relative
    // to its working folder, which chdir sets, and its output goes to /dev/null.
    server_ = fork();
    if (server_ == 0) {
      if (chdir((root_ / "www").c_str()) != 0) _exit(127);
      std::string accept = "127.0.0.1:" + std::to_string(port_);
      std::string cert = (root_ / "cert.pem").string(), key = (root_ / "key.pem").string();
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", accept.c_str(), "-cert", cert.c_str(),
             "-key", key.c_str(), static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit keeps the child from running the parent's test code.
      _exit(127);
    }
    // Polls up to 100 times at 50 ms, so the server gets about 5 seconds to start.
    for (int i = 0; i < 100 && !can_connect(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(can_connect(port_)) << "openssl s_server did not start";

    // The new release: the installed tree with a new program and resources.
    write_file(root_ / "release" / "bin" / "tovalin", "new program 0.2.0\n");
    write_file(root_ / "release" / "share" / "tovalin" / "VERSION", "0.2.0\n");
    // The archive holds bin and share at its top, the same layout as the installed tree under
    // app_.
    ASSERT_EQ(run("tar -czf '" + (root_ / "www" / "update.tar.gz").string() + "' -C '" +
                  (root_ / "release").string() + "' bin share"),
              0);
    archive_ = read_file(root_ / "www" / "update.tar.gz");
    std::string tampered = archive_;
    // Flipping one bit of the middle byte keeps the size but changes the content, so the good
    // signature no longer matches.
    tampered[tampered.size() / 2] ^= 0x01;
    write_file(root_ / "www" / "tampered.tar.gz", tampered);
  }

  static void TearDownTestSuite() {
    if (server_ > 0) {
      // Kills and reaps the server so no process outlives the suite.
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  void SetUp() override {
    // Each call makes a new app folder with the old 0.1.0 files; the counter keeps folders of
    // earlier tests and cases apart.
    app_ = root_ / ("app-" + std::to_string(++counter_));
    write_file(app_ / "bin" / "tovalin", "old program 0.1.0\n");
    write_file(app_ / "share" / "tovalin" / "VERSION", "0.1.0\n");
  }

  std::string https(const std::string& name) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

  // Publishes a manifest under `name` and returns its address.
  std::string publish(const std::string& name, const std::string& version, const std::string& archive_url,
                      const std::string& signature) {
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "Test release"},
        {"pub_date", "2025-01-01T00:00:00Z"},
        {"platforms", {{"linux-x86_64", {{"url", archive_url}, {"signature", signature}}}}}};
    // Written into www, the manifest is served by s_server at the returned address.
    write_file(root_ / "www" / name, manifest.dump());
    return https(name);
  }

  UpdaterConfig config(const std::string& endpoint) const {
    UpdaterConfig c;
    c.endpoint = endpoint;
    // The key is the whole public key file in base64, and ca_file points at the test certificate
    // made in SetUpTestSuite.
    c.public_key = testing::b64(key_.public_file());
    c.ca_file = (root_ / "cert.pem").string();
    c.platform_tag = "linux-x86_64";
    c.current_version = "0.1.0";
    c.check_timeout_ms = 5000;
    c.download_timeout_ms = 5000;
    c.executable = app_ / "bin" / "tovalin";
    c.resource_dir = app_ / "share" / "tovalin";
    return c;
  }

  // Runs check and install as the page does; returns the failure text or "".
  std::string check_and_install(const UpdaterConfig& c) {
    Updater updater(c);
    auto found = updater.check();
    if (!found.ok()) return found.error().full_text();
    // Turns an empty check result into the text no update, which the refusal cases match on.
    if (!found->has_value()) return "no update";
    auto installed = updater.install(**found);
    return installed.ok() ? "" : installed.error().full_text();
  }

  void expect_untouched() {
    EXPECT_EQ(read_file(app_ / "bin" / "tovalin"), "old program 0.1.0\n");
    EXPECT_EQ(read_file(app_ / "share" / "tovalin" / "VERSION"), "0.1.0\n");
    expect_no_leftovers();
  }

  void expect_no_leftovers() {
    // Only tovalin may remain in bin, so no temporary or backup file is left beside it.
    for (const auto& entry : fs::directory_iterator(app_ / "bin")) {
      EXPECT_EQ(entry.path().filename(), "tovalin") << "left behind: " << entry.path();
    }
  }

  static inline fs::path root_;
  static inline int port_ = 0;
  static inline pid_t server_ = -1;
  static inline std::string archive_;
  static inline int counter_ = 0;
  // Static members are shared by every test; key_ signs the archive that SetUpTestSuite reads
  // once.
  static inline TestKey key_;
  fs::path app_;
};

TEST_F(UpdaterInstall, InstallsASignedNewerRelease) {
  std::string endpoint = publish("good.json", "0.2.0", https("update.tar.gz"), testing::b64(key_.sign(archive_)));
  Updater updater(config(endpoint));
  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << found.error().full_text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "0.2.0");
  EXPECT_EQ((*found)->body, "Test release");
  auto installed = updater.install(**found);
  ASSERT_TRUE(installed.ok()) << installed.error().full_text();
  EXPECT_EQ(read_file(app_ / "bin" / "tovalin"), "new program 0.2.0\n");
  EXPECT_EQ(read_file(app_ / "share" / "tovalin" / "VERSION"), "0.2.0\n");
  // Files created through ofstream get no execute bit, so the install itself must set owner
  // execute on the new program.
  auto perms = fs::status(app_ / "bin" / "tovalin").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  expect_no_leftovers();
}

TEST_F(UpdaterInstall, RefusesEverythingButASignedNewerRelease) {
  TestKey stranger;
  std::string good_sig = testing::b64(key_.sign(archive_));
  struct Case {
    const char* what;
    std::function<UpdaterConfig()> make;
    const char* expected;  // a piece of the failure text
  };
  // Each case builds its config lazily, so its manifest is published inside the loop, and names a
  // piece of the failure text it expects.
  const Case cases[] = {
      {"bad signature",
       [&] { return config(publish("badsig.json", "0.2.0", https("update.tar.gz"), testing::b64(key_.sign("other")))); },
       "signature verification failed"},
      {"signed by another key",
       [&] { return config(publish("stranger.json", "0.2.0", https("update.tar.gz"), testing::b64(stranger.sign(archive_)))); },
       "signature"},
      {"tampered archive",
       [&] { return config(publish("tampered.json", "0.2.0", https("tampered.tar.gz"), good_sig)); },
       "signature verification failed"},
      {"equal version",
       [&] { return config(publish("equal.json", "0.1.0", https("update.tar.gz"), good_sig)); }, "no update"},
      {"older version",
       [&] { return config(publish("older.json", "0.0.9", https("update.tar.gz"), good_sig)); }, "no update"},
      {"plain http endpoint",
       [&] {
         // The manifest is valid and served over https; only the endpoint handed to the updater is
         // plain http.
         publish("plain.json", "0.2.0", https("update.tar.gz"), good_sig);
         return config("http://127.0.0.1:" + std::to_string(port_) + "/plain.json");
       },
       "non-https"},
      {"plain http archive",
       [&] {
         // Here the endpoint is https but the archive url inside the manifest is http.
         return config(publish("plainurl.json", "0.2.0", "http://127.0.0.1:" + std::to_string(port_) + "/update.tar.gz",
                               good_sig));
       },
       "not https"},
      {"untrusted certificate",
       [&] {
         auto c = config(publish("untrusted.json", "0.2.0", https("update.tar.gz"), good_sig));
         // The system CA bundle does not hold the self-signed test certificate, so the TLS
         // connection fails.
         c.ca_file = "/etc/ssl/certs/ca-certificates.crt";
         return c;
       },
       "download failed"},
      {"malformed manifest",
       [&] {
         // Cut off mid-object, so the manifest is not valid JSON.
         write_file(root_ / "www" / "malformed.json", "{\"version\": \"0.2.0\", \"platforms\": ");
         return config(https("malformed.json"));
       },
       "invalid update manifest"},
      // (s_server answers a missing file with a text page, so this is a failed
      // manifest rather than an HTTP error.)
      {"missing manifest", [&] { return config(https("absent.json")); }, "update check failed"},
      {"no key configured",
       [&] {
         auto c = config(publish("nokey.json", "0.2.0", https("update.tar.gz"), good_sig));
         // With no public key the signature cannot be checked, and the failure text must name the
         // key.
         c.public_key = "";
         return c;
       },
       "public key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Called by hand so each case starts from a fresh, untouched app folder.
    SetUp();
    std::string failure = check_and_install(c.make());
    EXPECT_NE(failure.find(c.expected), std::string::npos) << failure;
    expect_untouched();
  }
}

TEST_F(UpdaterInstall, InstallRefusesAnOlderVersionHandedToItDirectly) {
  Updater updater(config(https("unused.json")));
  // A correctly signed archive labelled 0.0.9 with both optional fields empty; install must
  // compare versions itself.
  AvailableUpdate older{"0.0.9", std::nullopt, std::nullopt, https("update.tar.gz"), testing::b64(key_.sign(archive_))};
  EXPECT_FALSE(updater.install(older).ok());
  expect_untouched();
}

TEST_F(UpdaterInstall, CheckGivesUpAtItsTimeLimit) {
  // A server that accepts the connection and never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The socket listens but never accepts, so the kernel completes the TCP connection while the TLS
  // handshake gets no answer.
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto c = config("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/latest.json");
  // The check must give up after 800 ms, not after the 5000 ms the config otherwise sets.
  c.check_timeout_ms = 800;
  std::string failure = check_and_install(c);
  close(fd);
  EXPECT_NE(failure.find("update check failed"), std::string::npos) << failure;
  expect_untouched();
}

}  // namespace
}  // namespace tovalin::shell
