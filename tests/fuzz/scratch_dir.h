// A private folder for the files one fuzzing process works on.
//
// Every process (libFuzzer's -fork and -jobs start several) gets its own,
// on tmpfs where there is one, so that millions of runs cost no disk and two
// processes never see each other's files. It is removed when the process
// exits normally; after a crash it stays for a look.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace fuzz {

// The process's folder, made on first use.
const std::filesystem::path& ScratchRoot();

// Empties the folder `dir` (made when missing) and returns it.
std::filesystem::path FreshFolder(const std::filesystem::path& dir);

// Every path below `dir`, relative to it, sorted; symbolic links are listed,
// not followed.
std::vector<std::string> ListTree(const std::filesystem::path& dir);

// The open file descriptors of the process, to tell a leaked handle.
int OpenDescriptors();

}  // namespace fuzz
