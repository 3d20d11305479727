/*
 * Gives each process one scratch folder, under /dev/shm when that is a directory and otherwise
 * under the system temp folder, named by the process id. ScratchRoot makes it on first call, and
 * an exit handler removes it. FreshFolder empties a folder, ListTree lists it, and OpenDescriptors
 * counts the entries of /proc/self/fd.
 */
#include "scratch_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace fuzz {

namespace {

// Held for the whole process, also while the exit handler runs.
const std::filesystem::path* MakeRoot() {
  std::error_code ec;
  const std::filesystem::path shm = "/dev/shm";
  const std::filesystem::path base =
      std::filesystem::is_directory(shm, ec) ? shm : std::filesystem::temp_directory_path();
  const auto* root = new std::filesystem::path(base / ("updater-fuzz-" + std::to_string(::getpid())));
  std::filesystem::remove_all(*root, ec);  // left by an earlier process of the same id
  std::filesystem::create_directories(*root);
  // The handler goes back through ScratchRoot because atexit accepts only a lambda without
  // captures.
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchRoot(), ignored);
  });
  return root;
}

}  // namespace

const std::filesystem::path& ScratchRoot() {
  // The function-local static runs MakeRoot exactly once, on first call.
  static const std::filesystem::path* const root = MakeRoot();
  return *root;
}

std::filesystem::path FreshFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  // Removal errors are dropped so a missing folder is fine, while create_directories throws on
  // failure.
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir;
}

std::vector<std::string> ListTree(const std::filesystem::path& dir) {
  std::vector<std::string> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    paths.push_back(it->path().lexically_relative(dir).string());
  // Sorting makes two listings comparable with == whatever order the directory yields.
  std::sort(paths.begin(), paths.end());
  return paths;
}

int OpenDescriptors() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

}  // namespace fuzz
