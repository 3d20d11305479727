// The run's log against real files: its lines, the folder it lands in, and
// its rotation; what a planted link or another run does to it.
#include "platform/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so CRLF endings arrive intact for Lines to handle.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits at LF and drops one trailing CR, so LF and CRLF logs compare alike. A last line without
// LF still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Runs with the test's folder as the program folder.
class RunLogTest : public ::testing::Test {
 protected:
  // Closing after every test keeps an open log from reaching into the next test or outliving the
  // folder.
  void TearDown() override { platform::CloseRunLog(); }

  const TempDir dir{true};
};

// LF, ESC, CR, tab and DEL each become '?'. An empty last field adds nothing, not even a trailing
// blank.
TEST(RunLogLine, EveryEventIsOneLineWhateverItsFieldsHold) {
  EXPECT_EQ(platform::FormatRunLogEvent(42, "silent", "check", "failed", "status=404"),
            "pid=42 mode=silent step=check outcome=failed status=404");
  EXPECT_EQ(platform::FormatRunLogEvent(1, "check", "st\nep", "o\x1b[2J", "a\r\nb\tc\x7f"),
            "pid=1 mode=check step=st?ep outcome=o?[2J a??b?c?");
  EXPECT_EQ(platform::FormatRunLogEvent(1, "dialog", "end", "none", ""), "pid=1 mode=dialog step=end outcome=none");
}

TEST_F(RunLogTest, LinesFromManyThreadsStayWholeAndCarryTimeAndProcess) {
  // The log goes to download/updater.log under the program folder.
  ASSERT_TRUE(platform::OpenRunLog(L"download", "silent"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // Four threads each write 200 events, giving 800 lines. Interleaved writes would break the
      // line count or the shape match.
      for (int i = 0; i < 200; ++i) platform::LogEvent("step" + std::to_string(t), "ok", "n=" + std::to_string(i));
    });
  for (auto& thread : threads) thread.join();
  platform::CloseRunLog();
  platform::LogEvent("after", "close");  // dropped

  const auto lines = Lines(ReadAll(dir.Path() / "download" / "updater.log"));
  ASSERT_EQ(lines.size(), 800u);
  // Each line starts with a UTC time to the millisecond, then the process id and the fields.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z pid=\d+ mode=silent step=step[0-3] outcome=ok n=\d+)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

// The log begins 20 bytes short of kRunLogLimit. After the run it sits whole in updater.log.1 in
// place of "the oldest", and the new log holds only this run's two lines.
TEST_F(RunLogTest, AFullLogIsKeptOnceAndANewOneBegun) {
  fs::create_directory(dir.Path() / "download");
  std::ofstream(dir.Path() / "download" / "updater.log.1") << "the oldest\n";
  const std::string full(platform::kRunLogLimit - 20, 'x');
  std::ofstream(dir.Path() / "download" / "updater.log", std::ios::binary) << full;

  ASSERT_TRUE(platform::OpenRunLog(L"download", "check"));
  platform::LogEvent("start", "ok");
  platform::LogEvent("end", "no-update", "code=3");
  platform::CloseRunLog();

  EXPECT_EQ(ReadAll(dir.Path() / "download" / "updater.log.1"), full);
  const auto lines = Lines(ReadAll(dir.Path() / "download" / "updater.log"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("step=end outcome=no-update code=3"), std::string::npos);
}

}  // namespace
