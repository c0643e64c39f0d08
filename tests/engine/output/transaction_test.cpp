/*
 * Checks how OutputTransaction stages a task's output in a hidden folder beside the requested path
 * and publishes it under the requested name by rename on commit. create refuses an existing output
 * path, makes missing parents and creates the staging folder. commit consumes the transaction and
 * returns the published path or an error. Dropping an uncommitted transaction, including one whose
 * commit failed, deletes the staging folder with its contents. The file also checks staging_name,
 * which builds the staging name from a process id and a nanosecond count, and task_result_line,
 * which renders a task summary as one JSON line.
 */
#include "engine/output/transaction.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "engine/probe/model.hpp"
#include "tests/support/media.hpp"

namespace tovalin::engine {
namespace {
namespace fs = std::filesystem;

// Lists the entries of dir whose names begin with the staging prefix ".tovalin-". The error_code
// overload turns a missing or unreadable dir into an empty list instead of an exception.
std::vector<fs::path> hidden_staging(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.path().filename().string().rfind(".tovalin-", 0) == 0) found.push_back(e.path());
  }
  return found;
}

// Replaces any existing file at p. Only the file's existence matters to the transaction, not its
// text.
void write_file(const fs::path& p, const std::string& text = "data") { std::ofstream(p) << text; }

TEST(OutputTransactionTest, StagesBesideTheOutputAndPublishesByRename) {
  test::TempDir tmp;
  const fs::path out = tmp / "clip_parts";
  auto tx = OutputTransaction::create(out);
  ASSERT_TRUE(tx.ok()) << tx.error().full_text();
  const fs::path staging = tx->staging_path();
  EXPECT_EQ(staging.parent_path(), tmp.path());
  // The staging name must embed this process's id, then a run of digits, then the .tmp suffix.
  EXPECT_TRUE(std::regex_match(staging.filename().string(),
                               std::regex("\\.tovalin-" + std::to_string(::getpid()) + "-[0-9]+\\.tmp")))
      << staging;
  EXPECT_TRUE(fs::is_directory(staging));
  // Nothing may appear at the output path before commit.
  EXPECT_FALSE(fs::exists(out));

  write_file(staging / "segment-000.mp4");
  write_file(staging / "segment-001.mp4");
  // commit is called on an rvalue, so the transaction is consumed; on success it yields the output
  // path.
  auto published = std::move(*tx).commit();
  ASSERT_TRUE(published.ok()) << published.error().full_text();
  EXPECT_EQ(*published, out);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::is_regular_file(out / "segment-000.mp4"));
  EXPECT_TRUE(fs::is_regular_file(out / "segment-001.mp4"));
  // Exactly the two staged files arrive, so the rename carries the staging contents over with
  // nothing added.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 2);
  EXPECT_TRUE(hidden_staging(tmp.path()).empty());
}

TEST(OutputTransactionTest, DroppedUncommittedRemovesStagingWithContents) {
  test::TempDir tmp;
  const fs::path out = tmp / "deep" / "er" / "parts";
  fs::path staging;
  {
    // create makes the missing parents deep/er before it stages inside them.
    auto tx = OutputTransaction::create(out);
    ASSERT_TRUE(tx.ok()) << tx.error().full_text();
    staging = tx->staging_path();
    EXPECT_TRUE(fs::is_directory(tmp / "deep" / "er"));  // missing parents are created
    fs::create_directories(staging / "nested");
    write_file(staging / "nested" / "x");
    write_file(staging / "segment-000.mp4");
    // Moving hands ownership over; only the last owner cleans up.
    OutputTransaction moved(std::move(*tx));
    EXPECT_TRUE(fs::exists(staging));
  }
  // Leaving the scope destroys moved, the last owner, which removes the staging folder
  // recursively, nested folder included; the moved-from tx removed nothing.
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(fs::is_directory(tmp / "deep" / "er"));  // parents stay
}

TEST(OutputTransactionTest, RefusesAnythingAlreadyAtTheOutputPath) {
  test::TempDir tmp;
  write_file(tmp / "file");
  fs::create_directory(tmp / "empty_dir");
  fs::create_symlink(tmp / "file", tmp / "link");
  // A regular file, an empty folder and a symlink each count as an existing output, and none of
  // the refusals leaves a staging folder behind.
  for (const char* name : {"file", "empty_dir", "link"}) {
    auto tx = OutputTransaction::create(tmp / name);
    ASSERT_FALSE(tx.ok()) << name;
    EXPECT_EQ(tx.error().full_text(), "output path already exists: " + (tmp / name).string());
    EXPECT_EQ(tx.error().code(), ErrorCode::OutputFailed);
  }
  EXPECT_TRUE(hidden_staging(tmp.path()).empty());
}

TEST(OutputTransactionTest, BareNameStagesAndPublishesInTheWorkingFolder) {
  test::TempDir tmp;
  const fs::path before = fs::current_path();
  // The relative name resolves inside tmp while the working folder is switched; it is switched
  // back before the checks on tmp below.
  fs::current_path(tmp.path());
  {
    auto tx = OutputTransaction::create("bare_parts");
    ASSERT_TRUE(tx.ok()) << tx.error().full_text();
    // For a bare name the staging parent is "." rather than an absolute folder, and the published
    // path stays relative.
    EXPECT_EQ(tx->staging_path().parent_path(), fs::path("."));
    EXPECT_EQ(hidden_staging(tmp.path()).size(), 1u);
    auto published = std::move(*tx).commit();
    ASSERT_TRUE(published.ok());
    EXPECT_EQ(*published, fs::path("bare_parts"));
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_directory(tmp / "bare_parts"));
  EXPECT_TRUE(hidden_staging(tmp.path()).empty());
}

TEST(OutputTransactionTest, FailedPublishRemovesStaging) {
  test::TempDir tmp;
  const fs::path out = tmp / "parts";
  auto tx = OutputTransaction::create(out);
  ASSERT_TRUE(tx.ok());
  const fs::path staging = tx->staging_path();
  write_file(staging / "segment-000.mp4");
  // Something non-empty appears at the output path while the task runs
  // (another run given the same output).
  fs::create_directory(out);
  write_file(out / "someone_elses");
  // The rename cannot replace the non-empty folder, so commit fails; the staging folder is still
  // removed and the other run's file is left as it was.
  auto published = std::move(*tx).commit();
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error().message(), "cannot publish: the output folder appeared meanwhile: " + out.string());
  EXPECT_EQ(published.error().code(), ErrorCode::OutputFailed);
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(out / "someone_elses"));
}

TEST(OutputTransactionTest, AnEmptyFolderAppearingMeanwhileIsNotReplaced) {
  test::TempDir tmp;
  const fs::path out = tmp / "parts";
  auto tx = OutputTransaction::create(out);
  ASSERT_TRUE(tx.ok());
  write_file(tx->staging_path() / "segment-000.mp4");
  fs::create_directory(out);
  // Even an empty folder at the output path blocks publishing: commit does not overwrite it, and
  // it stays empty.
  auto published = std::move(*tx).commit();
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error().message(), "cannot publish: the output folder appeared meanwhile: " + out.string());
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(OutputTransactionTest, UncreatableParentIsReported) {
  test::TempDir tmp;
  write_file(tmp / "plain_file");
  // plain_file is a regular file, so the parent plain_file/sub cannot be created. The error names
  // that parent and carries the filesystem failure as its single cause.
  auto tx = OutputTransaction::create(tmp / "plain_file" / "sub" / "parts");
  ASSERT_FALSE(tx.ok());
  EXPECT_EQ(tx.error().message(), "cannot create output parent: " + (tmp / "plain_file" / "sub").string());
  EXPECT_EQ(tx.error().code(), ErrorCode::OutputFailed);
  EXPECT_EQ(tx.error().causes().size(), 1u);
}

TEST(OutputTransactionTest, UncreatableStagingIsReported) {
  // Root can write into a read-only folder, so the expected failure would not occur.
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  test::TempDir tmp;
  fs::create_directory(tmp / "locked");
  // With only owner read and execute, the parent exists but no staging folder can be made inside
  // it.
  fs::permissions(tmp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  auto tx = OutputTransaction::create(tmp / "locked" / "parts");
  ASSERT_FALSE(tx.ok());
  // The staging name ends in a variable suffix, so only the message up to ".tovalin-" is compared.
  EXPECT_EQ(tx.error().message().rfind("cannot create task temporary directory: " + (tmp / "locked").string() +
                                           "/.tovalin-",
                                       0),
            0u)
      << tx.error().full_text();
}

TEST(OutputTransactionTest, StagingNameKeepsAllNanosecondDigits) {
  EXPECT_EQ(staging_name(42, 1700000000123456789u), ".tovalin-42-1700000000123456789.tmp");
  // Past 2^64 nanoseconds (year 2554) the name still carries the exact value.
  unsigned __int128 big = static_cast<unsigned __int128>(UINT64_MAX) * 10 + 7;
  // UINT64_MAX * 10 + 7 is 184467440737095516157, which needs more than 64 bits, so the name must
  // print every digit of the 128-bit value.
  EXPECT_EQ(staging_name(7, big), ".tovalin-7-184467440737095516157.tmp");
  // Zero nanoseconds prints as a single 0.
  EXPECT_EQ(staging_name(1, 0), ".tovalin-1-0.tmp");
}

// Keys are written in alphabetical order with no spaces, and attempts appears only when a value is
// given.
TEST(TaskResultTest, OneCompactLineWithSortedKeys) {
  struct Case {
    std::string task;
    fs::path output;
    std::uint64_t files;
    std::optional<std::uint64_t> attempts;
    std::string line;
  } cases[] = {
      {"split-size", "/v/a_parts", 7, 2,
       R"({"attempts":2,"files":7,"output":"/v/a_parts","status":"ok","task":"split-size"})"},
      {"split-time", "/v/b_parts", 3, std::nullopt,
       R"({"files":3,"output":"/v/b_parts","status":"ok","task":"split-time"})"},
      {"merge", "/v/say \"hi\"\\x", 1, std::nullopt,
       R"({"files":1,"output":"/v/say \"hi\"\\x","status":"ok","task":"merge"})"},
      {"split-silence", "/v/\xff\xfe_parts", 2, std::nullopt,
       "{\"files\":2,\"output\":\"/v/\xEF\xBF\xBD\xEF\xBF\xBD_parts\",\"status\":\"ok\",\"task\":\"split-silence\"}"},
      {"merge", "/v/合并_merged", 1, std::nullopt,
       R"({"files":1,"output":"/v/合并_merged","status":"ok","task":"merge"})"},
  };
  // Across the cases, a quote and a backslash in the path are escaped. Bytes that are not valid
  // UTF-8 are replaced by one replacement sequence each. Other non-ASCII text is written
  // unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(task_result_line(c.task, c.output, c.files, c.attempts), c.line);
  }
}

}  // namespace
}  // namespace tovalin::engine
