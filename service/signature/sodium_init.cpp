#include "service/signature/sodium_init.h"

#include <sodium.h>

namespace signature {

bool InitSodium() {
  // 0 the first time, 1 when it already was; both leave it usable.
  static const bool usable = sodium_init() >= 0;
  return usable;
}

}  // namespace signature
