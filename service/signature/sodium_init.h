// The crypto library's one-time initialisation.
#pragma once

namespace signature {

// Initialises the library once per process; safe from any thread. False when
// it cannot be used, and then nothing may be taken as verified.
bool InitSodium();

}  // namespace signature
