// Signed releases: one real package, signed by the real minisign tool, served
// by the reference update service, checked and downloaded by the worker as
// the program does (the check, the package's name, the download with its
// hash); an accepted package is then unpacked and installed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "install/zip_builder.h"
#include "platform/text.h"
#include "service/signature/verify_package.h"
#include "support/minisign_tool.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "worker/download_update.h"

namespace signature {

// Google Test calls this to print a Verdict in failure messages. The name is taken from kNames by
// the verdict's integer value, so the list is read in the enumerators' order.
void PrintTo(Verdict v, std::ostream* os) {
  static const char* const kNames[] = {"accepted",           "no signature",  "unreadable", "not prehashed",
                                       "unknown key",        "bad signature", "bad trusted comment",
                                       "other release",      "wrong size",    "older release", "no crypto"};
  *os << kNames[static_cast<int>(v)];
}

}  // namespace signature

namespace {

using signature::Verdict;

// The cases place the installation's release time around this value. kSigned + 1 makes the package
// older and refused, while kSigned itself is accepted.
constexpr std::int64_t kSigned = 1714560000;  // the release's signing time
const std::string kPackage = "norvane-1.2.0.zip";
const std::string kReadme = "Norvane 1.2.0\n";

std::string Comment(const std::string& version, const std::string& file, std::int64_t time) {
  return "version:" + version + " file:" + file + " timestamp:" + std::to_string(time);
}

class SignedRelease : public ::testing::Test {
 protected:
  // Both key pairs are made once and shared by every test of the suite. The raw pointers are
  // deleted in TearDownTestSuite.
  static void SetUpTestSuite() {
    s_keyA = new MinisignKey;
    s_keyB = new MinisignKey;
  }
  static void TearDownTestSuite() {
    delete s_keyA;
    delete s_keyB;
  }

  void SetUp() override {
    // Each test has fresh folders. The zip is built in m_work, which is not served, and only
    // release.json goes into the served folder. The package itself reaches the service through
    // Publish.
    ASSERT_TRUE(s_keyA->Made() && s_keyB->Made()) << "the minisign tool made no keys";
    ziptest::WriteZip(m_work / kPackage, {ziptest::File("readme.txt", kReadme),
                                          ziptest::File("data/assets.bin", ziptest::RandomBytes(200000, 5))});
    m_releases.Write("release.json", R"({"version":"1.2.0","package":")" + kPackage + R"("})");
  }

  static signature::Trust TrustOf(const std::vector<const MinisignKey*>& keys,
                                  std::optional<std::int64_t> installed = std::nullopt) {
    signature::Trust trust;
    // Every trusted key's public-key line is parsed into the trust. An empty installed time sets
    // no release-time floor.
    for (const MinisignKey* key : keys) trust.keys.push_back(*signature::ParsePublicKey(key->PublicKeyLine()));
    trust.installedReleaseTime = installed;
    return trust;
  }

  // Publishes the package, signed by `signer` (none: unsigned) with
  // `comment`, and with one byte changed after signing when `flip` is set.
  void Publish(const MinisignKey* signer, const std::string& comment, bool legacy = false, bool flip = false) {
    // The previous case's signature is removed first, so an unsigned case is not served a stale
    // .minisig.
    std::filesystem::remove(m_releases / (kPackage + ".minisig"));
    // The bytes are read before signing and only this copy is altered. Because of that, a flipped
    // byte breaks a signature made over the original file.
    std::string bytes = m_work.Read(kPackage);
    if (signer != nullptr) {
      const std::string text = signer->Sign(m_work / kPackage, m_work / "sig", comment, legacy);
      ASSERT_FALSE(text.empty()) << "the minisign tool did not sign";
      m_releases.Write(kPackage + ".minisig", text);
    }
    if (flip) bytes[bytes.size() / 2] ^= 0x01;
    m_releases.Write(kPackage, bytes);
  }

  void StartService() {
    // The service starts once per test and then reused by every case. It reads m_releases, so each
    // Publish changes what the next download receives.
    if (m_service) return;
    m_service = std::make_unique<ServerProcess>(std::vector<std::string>{
        UPDATER_PYTHON, UPDATER_UPDATE_SERVICE, "--releases", m_releases.Path().string(), "--quiet"});
    ASSERT_NE(m_service->Port(), 0);
  }

  // The program's steps from the check to the end of the download, in a
  // program folder of its own; true when the package was accepted.
  bool Download(CDownloadUpdate& worker, const signature::Trust& trust) {
    // The installed version is "1.0", which is why the comment with "from:1.0" is accepted and the
    // one with "from:0.9" gives kOtherBase.
    worker.Setup(WindowHandle::None, L"127.0.0.1:" + std::to_wstring(m_service->Port()), L"", L"1.0");
    worker.SetTrust(trust);
    UpdateInfo info;
    std::memset(&info, 0, sizeof info);
    // The check must report an update in every case, refused ones included, because the signature
    // is only judged during the download.
    EXPECT_EQ(worker.CheckUpdate(info), 1);
    worker.SetPackageUrl(platform::AnsiToWide(info.szPackageUrl).c_str());
    EXPECT_TRUE(worker.PrepareDownloadDir(L"download"));
    // Returns true only when the downloaded package was accepted.
    return worker.DownloadFile(worker.PackageUrl());
  }

  static MinisignKey* s_keyA;
  static MinisignKey* s_keyB;
  TempDir m_work;
  TempDir m_releases;
  std::unique_ptr<ServerProcess> m_service;
};

MinisignKey* SignedRelease::s_keyA = nullptr;
MinisignKey* SignedRelease::s_keyB = nullptr;

TEST_F(SignedRelease, OnlyTheSignedReleaseIsInstalled) {
  const std::string valid = Comment("1.2.0", kPackage, kSigned);
  struct Case {
    const char* name;
    std::vector<const MinisignKey*> trusted;
    std::optional<std::int64_t> installed;  // RELEASE_TIME of the installation
    const MinisignKey* signer;
    std::string comment;
    bool legacy;
    bool flip;
    Verdict verdict;  // kAccepted: installs
  };
  const std::vector<Case> cases = {
      {"valid", {s_keyA}, std::nullopt, s_keyA, valid, false, false, Verdict::kAccepted},
      {"the tool's own comment layout with a version", {s_keyA}, std::nullopt, s_keyA,
       "timestamp:" + std::to_string(kSigned) + "\tfile:" + kPackage + "\thashed\tversion:1.2.0", false, false,
       Verdict::kAccepted},
      {"no signature", {s_keyA}, std::nullopt, nullptr, "", false, false, Verdict::kNoSignature},
      {"signed by another key", {s_keyA}, std::nullopt, s_keyB, valid, false, false, Verdict::kUnknownKey},
      {"one byte of the package changed", {s_keyA}, std::nullopt, s_keyA, valid, false, true, Verdict::kBadSignature},
      {"comment names another version", {s_keyA}, std::nullopt, s_keyA, Comment("1.1.0", kPackage, kSigned), false,
       false, Verdict::kOtherRelease},
      {"comment names another file", {s_keyA}, std::nullopt, s_keyA, Comment("1.2.0", "norvane-1.1.0.zip", kSigned),
       false, false, Verdict::kOtherRelease},
      {"comment without a timestamp", {s_keyA}, std::nullopt, s_keyA, "version:1.2.0 file:" + kPackage, false, false,
       Verdict::kOtherRelease},
      {"a delta made for this installation's version", {s_keyA}, std::nullopt, s_keyA, valid + " from:1.0", false,
       false, Verdict::kAccepted},
      {"a delta made for another version", {s_keyA}, std::nullopt, s_keyA, valid + " from:0.9", false, false,
       Verdict::kOtherBase},
      {"a delta naming two bases", {s_keyA}, std::nullopt, s_keyA, valid + " from:1.0 from:0.9", false, false,
       Verdict::kOtherRelease},
      {"legacy signature over the file itself", {s_keyA}, std::nullopt, s_keyA, valid, true, false,
       Verdict::kNotPrehashed},
      {"older than the installed release", {s_keyA}, kSigned + 1, s_keyA, valid, false, false, Verdict::kOlderRelease},
      {"as old as the installed release", {s_keyA}, kSigned, s_keyA, valid, false, false, Verdict::kAccepted},
      {"two keys trusted, signed by the second", {s_keyA, s_keyB}, std::nullopt, s_keyB, valid, false, false,
       Verdict::kAccepted},
      {"no key and no signature", {}, std::nullopt, nullptr, "", false, false, Verdict::kAccepted},
      {"no key, a signature is not looked at", {}, std::nullopt, s_keyB, Comment("0.1", "x", 1), false, false,
       Verdict::kAccepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(c.signer, c.comment, c.legacy, c.flip);
    StartService();
    // InstallFiles writes into this folder, and readme.txt is read back from it once the package
    // is installed.
    const TempDir programFolder(true);
    CDownloadUpdate worker;
    const bool accepted = Download(worker, TrustOf(c.trusted, c.installed));
    EXPECT_EQ(accepted, c.verdict == Verdict::kAccepted);
    // With no trusted key nothing is verified, so LastVerdict is compared only when keys were
    // given.
    if (!c.trusted.empty()) {
      EXPECT_EQ(worker.LastVerdict(), c.verdict);
      // The signed release time is recorded only when the package was accepted; it stays empty on
      // a refusal.
      EXPECT_EQ(worker.SignedReleaseTime(), accepted ? std::optional<std::int64_t>(kSigned) : std::nullopt);
    } else {
      EXPECT_EQ(worker.SignedReleaseTime(), std::nullopt) << "nothing was checked";
    }
    if (!accepted) continue;
    ASSERT_EQ(worker.UnpackPackage(), 0);
    ASSERT_EQ(worker.InstallFiles(), 0);
    EXPECT_EQ(programFolder.Read("readme.txt"), kReadme);
  }
}

// What the service cannot be made to send: a size that is not the file's,
// and a trusted comment changed after signing.
TEST_F(SignedRelease, SizeAndTrustedCommentAreBoundToTheSignature) {
  // The signature is made directly and judged by VerifyPackage without the service. This way the
  // announced size and the signature text can be altered freely.
  const std::string text = s_keyA->Sign(m_work / kPackage, m_work / "sig", Comment("1.2.0", kPackage, kSigned));
  ASSERT_FALSE(text.empty());
  const std::string bytes = m_work.Read(kPackage);
  signature::PackageDigest digest;
  digest.Update(bytes.data(), bytes.size());
  const signature::Trust trust = TrustOf({s_keyA});
  // The announced size equals the real file size, so the first call is accepted.
  const signature::AnnouncedRelease release{"1.2.0", kPackage, static_cast<std::int64_t>(bytes.size()), "1.0"};

  // Set to -1 so the test can see VerifyPackage write the signing time.
  std::int64_t time = -1;
  EXPECT_EQ(signature::VerifyPackage(trust, release, digest.Final(), bytes.size(), text, time), Verdict::kAccepted);
  EXPECT_EQ(time, kSigned);

  signature::AnnouncedRelease bigger = release;
  // Announcing one byte more than the digested file, with the same signature, must give
  // kWrongSize.
  bigger.size += 1;
  EXPECT_EQ(signature::VerifyPackage(trust, bigger, digest.Final(), bytes.size(), text, time), Verdict::kWrongSize);

  std::string edited = text;
  const size_t at = edited.find("timestamp:" + std::to_string(kSigned));
  ASSERT_NE(at, std::string::npos);
  // Exactly 20 characters are replaced: "timestamp:" (10) plus 1714560000 (10). kSigned + 86400 =
  // 1714646400 also has 10 digits, so only the signed comment's content changes and the text's
  // layout stays as it was.
  edited.replace(at, 20, "timestamp:" + std::to_string(kSigned + 86400));
  EXPECT_EQ(signature::VerifyPackage(trust, release, digest.Final(), bytes.size(), edited, time),
            Verdict::kBadTrustedComment);
  // time still holds kSigned from the accepted call, so neither refusal wrote to it.
  EXPECT_EQ(time, kSigned) << "left alone on refusal";
}

}  // namespace
