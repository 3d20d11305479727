// One patch applied as the updater applies it, so that a script can time it
// and read its peak memory beside the system's own tools on the same files.
//
//   patch_bench BASE PATCH OUTPUT   writes the file PATCH makes of BASE to OUTPUT
//
// The exit code is 0 on success; on failure a message says why.
#include <cstdio>
#include <limits>
#include <string>

#include "install/patch/apply_patch.h"
#include "platform/files.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s BASE PATCH OUTPUT\n", argv[0]);
    return 2;
  }
  install::FileDigest digest;
  // No size is expected of the result here: whatever the patch makes.
  const int rc = install::ApplyPatch(platform::AnsiToWide(argv[1]), platform::AnsiToWide(argv[2]),
                                     platform::AnsiToWide(argv[3]), std::numeric_limits<std::uint64_t>::max(),
                                     platform::kAttrNormal, 0, digest);
  const char* const why[] = {"", "the base or the patch cannot be read", "not a patch for this base",
                             "the output cannot be written"};
  if (rc != install::kPatchOk) {
    std::fprintf(stderr, "patch_bench: %s (%d)\n", rc > 0 && rc < 4 ? why[rc] : "failed", rc);
    return 1;
  }
  return 0;
}
