// The command line of the updater: which arguments make which run.
#include "ui/run_mode.h"

#include <gtest/gtest.h>

#include <vector>

// Only a lone --check, a lone --silent, --silent with --close in either order, or no arguments at
// all pass. Anything else gives kUsage with closeMain false: --close without --silent, two
// options, a repeated option, other letter case, a single dash, an empty argument or a slash form.
TEST(RunMode, EachOptionAtMostOnceAndCloseOnlyBesideSilent) {
  struct Case {
    std::vector<std::wstring> arguments;
    RunMode mode;
    bool close;
  };
  const std::vector<Case> cases = {
      {{}, RunMode::kDialog, false},
      {{L"--check"}, RunMode::kCheck, false},
      {{L"--silent"}, RunMode::kSilent, false},
      {{L"--silent", L"--close"}, RunMode::kSilent, true},
      {{L"--close", L"--silent"}, RunMode::kSilent, true},
      {{L"--close"}, RunMode::kUsage, false},
      {{L"--check", L"--close"}, RunMode::kUsage, false},
      {{L"--check", L"--silent"}, RunMode::kUsage, false},
      {{L"--silent", L"--silent"}, RunMode::kUsage, false},
      {{L"--CHECK"}, RunMode::kUsage, false},
      {{L"-check"}, RunMode::kUsage, false},
      {{L""}, RunMode::kUsage, false},
      {{L"/silent"}, RunMode::kUsage, false},
  };
  for (const Case& c : cases) {
    const RunRequest request = ParseRunRequest(c.arguments);
    // Only the argument count is printed on a failure, so rows with the same count are told apart
    // by the other expectation alone.
    EXPECT_EQ(request.mode, c.mode) << c.arguments.size();
    EXPECT_EQ(request.closeMain, c.close) << c.arguments.size();
  }
}

// The install-only command reads back exactly what the user's updater wrote,
// signature bytes included; anything else on that command line is usage.
TEST(RunMode, TheInstallOnlyCommandReadsBackWhatWasWritten) {
  // The path holds a space, and the signature holds a quote, a backslash, a NUL and a 0xff byte.
  // The length 28 keeps the NUL and the two bytes after it, which the constructor would otherwise
  // stop short of.
  const StagedRelease release{L"C:\\Users\\u\\AppData\\Local\\Norvane\\staging\\1.1\\p kg.zip", L"1.1", 4096,
                              std::string("untrusted comment: x\nRW\"\\\0\xff\n", 28)};
  // A round trip: the arguments built for the staged release are parsed back, and every field must
  // match.
  const std::vector<std::wstring> arguments = StagedInstallArguments(release);
  const RunRequest request = ParseRunRequest(arguments);
  ASSERT_EQ(request.mode, RunMode::kInstallStaged);
  EXPECT_TRUE(request.closeMain);
  EXPECT_EQ(request.staged.package, release.package);
  EXPECT_EQ(request.staged.version, release.version);
  EXPECT_EQ(request.staged.size, release.size);
  EXPECT_EQ(request.staged.signature, release.signature);

  // Parses a copy of the arguments with the entry at index replaced by value, and returns only the
  // mode.
  const auto with = [&](std::size_t index, const std::wstring& value) {
    std::vector<std::wstring> changed = arguments;
    changed[index] = value;
    return ParseRunRequest(changed).mode;
  };
  // A negative or 19-digit value at index 5, and "abc" or "ZZ" at index 7, are each refused as
  // usage.
  EXPECT_EQ(with(5, L"-1"), RunMode::kUsage);
  EXPECT_EQ(with(5, L"1234567890123456789"), RunMode::kUsage);
  EXPECT_EQ(with(7, L"abc"), RunMode::kUsage);
  EXPECT_EQ(with(7, L"ZZ"), RunMode::kUsage);
  // An option name where index 2 stands, or an empty entry at index 3, also gives usage.
  EXPECT_EQ(with(2, L"--size"), RunMode::kUsage);
  EXPECT_EQ(with(3, L""), RunMode::kUsage);
  // One argument too many, even the valid --close, makes the whole command line usage.
  std::vector<std::wstring> longer = arguments;
  longer.push_back(L"--close");
  EXPECT_EQ(ParseRunRequest(longer).mode, RunMode::kUsage);
  // --install-staged is refused beside --silent, and --close is refused beside the recover
  // command, while that command alone parses to kRecover.
  EXPECT_EQ(ParseRunRequest({L"--silent", L"--install-staged"}).mode, RunMode::kUsage);
  EXPECT_EQ(ParseRunRequest(RecoverInstallArguments()).mode, RunMode::kRecover);
  EXPECT_EQ(ParseRunRequest({L"--recover-install", L"--close"}).mode, RunMode::kUsage);
}
