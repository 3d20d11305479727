/*
 * Writes text, converted by WideToAnsi, to standard error and loops over partial writes. An error
 * other than EINTR, or a zero-byte write, drops the rest of the text.
 */
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/text.h"

namespace platform {

void WriteToErrorStream(const std::wstring& text) {
  const std::string bytes = WideToAnsi(text);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace platform
