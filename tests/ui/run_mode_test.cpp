// The command line of the updater: which arguments make which run.
#include "ui/run_mode.h"

#include <gtest/gtest.h>

#include <vector>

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
    EXPECT_EQ(request.mode, c.mode) << c.arguments.size();
    EXPECT_EQ(request.closeMain, c.close) << c.arguments.size();
  }
}
