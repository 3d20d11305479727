// The update check: "ver=<local version>" posted to the service, its JSON
// reply read into UpdateInfo.
#include "service/check_update.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "json/elements.h"
#include "json/reader.h"
#include "platform/run_log.h"
#include "platform/text.h"
#include "service/exchange.h"

namespace service {

namespace {

constexpr std::uint32_t CHECK_BUFFER_SIZE = 5120;
constexpr const wchar_t* CHECK_PATH = L"/api/check/";

// The new version names the folder download/<version> and is written into
// update.cfg, so it must be one plain folder name (or empty).
bool CanNameFolder(const std::string& version) {
  if (version == "." || version == "..") return false;
  for (const char ch : version) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// The package size is counted in 32 bits everywhere; a size that does not
// truncate into that range is no size at all.
bool FitsInt32(double size) {
  if (!std::isfinite(size)) return false;
  const double whole = std::trunc(size);
  return whole >= static_cast<double>(INT32_MIN) && whole <= static_cast<double>(INT32_MAX);
}

// `failure` is set to null once the reply is read and accepted, and names
// the reason otherwise (left as it is when the reading throws).
int ReadReply(const std::string& text, UpdateInfo& info, std::wstring& newVersion, ReplyExtras& extras,
              const char*& failure) {
  std::istringstream stream(text);
  json::Object reply;
  json::Reader::Read(reply, stream);

  if (!static_cast<json::Boolean&>(reply["result"]).Value()) {
    failure = "service-failed";
    return 0;
  }
  const bool isUpdate = static_cast<json::Boolean&>(reply["isupdate"]).Value();
  const std::string version = static_cast<json::String&>(reply["new_ver"]).Value();
  const double size = static_cast<json::Number&>(reply["size"]).Value();
  const std::string url = static_cast<json::String&>(reply["url"]).Value();
  const std::string signatureText = static_cast<json::String&>(reply["signature"]).Value();
  const std::string fullUrl = static_cast<json::String&>(reply["full_url"]).Value();
  const double fullSize = static_cast<json::Number&>(reply["full_size"]).Value();
  const std::string fullSignature = static_cast<json::String&>(reply["full_signature"]).Value();

  // An update needs a version: without one the version folder would be
  // "download" itself, and an empty version would be recorded.
  // A reply the record cannot hold is refused whole, before anything is stored.
  if ((isUpdate && version.empty()) || version.size() >= sizeof info.szNewVersion || !CanNameFolder(version) ||
      url.size() >= sizeof info.szPackageUrl || !FitsInt32(size)) {
    failure = "refused-reply";
    return 0;
  }

  std::memcpy(info.szNewVersion, version.data(), version.size());
  info.szNewVersion[version.size()] = '\0';
  newVersion = platform::AnsiToWide(info.szNewVersion);
  info.nPackageSize = static_cast<std::int32_t>(size);
  std::memcpy(info.szPackageUrl, url.data(), url.size());
  info.szPackageUrl[url.size()] = '\0';
  extras.signature = signatureText;
  // The full package is only a way back: one that could not be fetched as
  // the reply names it is no way back, and the rest of the reply stands.
  if (!fullUrl.empty() && fullUrl.size() < sizeof info.szPackageUrl && FitsInt32(fullSize) && fullSize >= 1) {
    extras.fullUrl = fullUrl;
    extras.fullSize = static_cast<std::int64_t>(fullSize);
    extras.fullSignature = fullSignature;
  }
  failure = nullptr;
  return isUpdate ? 1 : 0;
}

}  // namespace

int CheckUpdate(const std::wstring& host, const std::wstring& suffix, const std::wstring& localVersion,
                UpdateInfo& info, std::wstring& newVersion, const TransportOptions& options) {
  std::string signature;
  return CheckUpdate(host, suffix, localVersion, info, newVersion, signature, options);
}

int CheckUpdate(const std::wstring& host, const std::wstring& suffix, const std::wstring& localVersion,
                UpdateInfo& info, std::wstring& newVersion, std::string& signature, const TransportOptions& options) {
  // Left as the caller passed it unless the reply is read.
  ReplyExtras extras;
  extras.signature = std::move(signature);
  const int result = CheckUpdate(host, suffix, localVersion, info, newVersion, extras, options);
  signature = std::move(extras.signature);
  return result;
}

int CheckUpdate(const std::wstring& host, const std::wstring& suffix, const std::wstring& localVersion,
                UpdateInfo& info, std::wstring& newVersion, ReplyExtras& extras, const TransportOptions& options) {
  // Every failure, exceptions included, reads as "no update"; the log and
  // `extras` tell them apart.
  extras.status = 0;
  extras.answered = false;
  const char* failure = "unreadable-reply";
  try {
    const std::wstring url = (options.httpsOnly ? L"https://" : L"http://") + host + suffix + CHECK_PATH;
    const std::string body = platform::WideToAnsi(L"ver=" + localVersion);
    // The body and its terminator must fit the request buffer.
    if (body.size() >= CHECK_BUFFER_SIZE) {
      platform::LogEvent("check", "failed", "reason=version-too-long");
      return 0;
    }

    std::string reply(CHECK_BUFFER_SIZE, '\0');
    std::uint32_t count = 0;
    if (!PostRequest(url, body.data(), static_cast<std::uint32_t>(body.size()), reply.data(), CHECK_BUFFER_SIZE,
                     count, extras.status, options))
      failure = "no-reply";
    // The reply text ends at its first zero byte; a failed exchange leaves none.
    reply.resize(std::strlen(reply.c_str()));
    const int result = ReadReply(reply, info, newVersion, extras, failure);
    extras.answered = failure == nullptr;
    platform::LogEvent("check", failure == nullptr ? "answered" : "failed",
                       "status=" + std::to_string(extras.status) + " bytes=" + std::to_string(count) +
                           (failure != nullptr ? std::string(" reason=") + failure : std::string()));
    return result;
  } catch (...) {
    platform::LogEvent("check", "failed", "status=" + std::to_string(extras.status) + " reason=" + failure);
    return 0;
  }
}

}  // namespace service
