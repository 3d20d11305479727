// Reading a file below a folder that must be where its path says: a regular
// file, with no link on the way to it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace install {

// Reads the regular file `relative` below `base`, reached without following a
// link (platform::LookBelow), from its start to its end, and hands `take` each
// piece in order. False when it is anything else or cannot be read; `take`
// may then have seen part of it.
bool ReadFileBelow(const std::wstring& base, const std::wstring& relative,
                   const std::function<void(const unsigned char* data, std::size_t size)>& take);

}  // namespace install
