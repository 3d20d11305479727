// The zip reader and the unpacking on any package, into a fresh folder.
// Whatever the bytes:
// - the result is one of the documented codes;
// - nothing appears outside the folder, and no symbolic link anywhere;
// - a failed unpacking (any result but 0) leaves the folder as it found it:
//   empty, since it was fresh; the package stays;
// - the current directory is restored and no file stays open.
// The folder lies a few levels below the scratch folder, so that an entry
// climbing out with ".." lands where it is seen.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/archive_reader.h"
#include "install/extract.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "unzip: %s\n", what);
  std::abort();
}

bool Documented(int code) {
  switch (code) {
    case 0:
    case -1:
    case install::kArchiveCannotCreate:
    case install::kArchiveDataError:
    case install::kArchiveCorrupt:
    case install::kArchiveReadError:
    case install::kArchiveBadIndex:
      return true;
    default:
      return false;
  }
}

bool IsLink(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path root = fuzz::FreshFolder(fuzz::ScratchRoot() / "unzip");
  const fs::path package = root / "package.zip";
  std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  const fs::path folder = root / "a" / "b" / "version";
  fs::create_directories(folder);

  const fs::path cwd = fs::current_path();
  const int descriptors = fuzz::OpenDescriptors();
  const int result = install::UnzipToFolder(package.wstring(), folder.wstring());

  if (!Documented(result)) Fail("a result code outside the documented ones");
  if (fs::current_path() != cwd) Fail("the current directory was not restored");
  if (fuzz::OpenDescriptors() != descriptors) Fail("a file stayed open");
  for (const std::string& entry : fuzz::ListTree(root)) {
    const fs::path path(entry);
    if (IsLink(root / path)) Fail("a symbolic link was created");
    if (entry == "package.zip" || entry == "a" || entry == "a/b" || entry == "a/b/version") continue;
    if (entry.rfind("a/b/version/", 0) != 0) Fail("something was written outside the folder");
    if (result != 0) Fail("a failed unpacking left something in the folder");
  }
  if (!fs::exists(package)) Fail("the package is gone");
  return 0;
}
