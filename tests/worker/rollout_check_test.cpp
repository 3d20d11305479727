// The check with the installation's channel and bucket, through the worker
// on both builds: they go in headers, and the body stays "ver=<version>".
#include <gtest/gtest.h>

#include <cstring>

#include "support/test_server.h"
#include "worker/download_update.h"

namespace {

TEST(RolloutCheck, ChannelAndBucketGoInHeadersAndTheBodyStaysAsItWas) {
  struct Case {
    std::wstring channel;
    std::optional<unsigned> bucket;
    std::string channelField;  // "<none>" when not sent
    std::string bucketField;
  };
  const std::vector<Case> cases = {
      {L"", std::nullopt, "<none>", "<none>"},
      {L"", 0u, "<none>", "0"},
      {L"beta", 99u, "beta", "99"},
  };
  TestServer server;
  server.Dir().Write("check.json", R"({"result": true, "isupdate": false})");
  int n = 0;
  for (const Case& c : cases) {
    CDownloadUpdate worker;
    worker.Setup(WindowHandle::None, L"127.0.0.1:" + std::to_wstring(server.Port()), L"/reply/check.json", L"1.0");
    worker.SetRollout(c.channel, c.bucket);
    UpdateInfo info;
    std::memset(&info, 0, sizeof info);
    EXPECT_EQ(worker.CheckUpdate(info), 0);
    EXPECT_TRUE(worker.CheckAnswered());
    const RawRequest check = server.Request(++n);
    EXPECT_EQ(check.body, "ver=1.0");
    const auto field = [&](const char* name) {
      const auto it = check.headers.find(name);
      return it == check.headers.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(field("x-updater-channel"), c.channelField);
    EXPECT_EQ(field("x-updater-bucket"), c.bucketField);
  }
}

}  // namespace
