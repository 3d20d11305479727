// A process of its own that takes the lock of the folder "download" below a
// given folder, for the lock tests to hold it from outside and to kill.
//   folder_lock_child hold <folder>   takes it, then writes <folder>/holding
//                                     and waits until it is killed
//   folder_lock_child try <folder>    takes it and ends at once
// Exit codes: 0 taken (try), 3 held by another, 4 not to be had, 2 usage.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/folder_lock.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  const std::string folder = argv[2];
  platform::FolderLock lock;
  switch (lock.Take(platform::AnsiToWide(folder), L"download")) {
    case platform::FolderLockResult::kTaken:
      break;
    case platform::FolderLockResult::kBusy:
      return 3;
    case platform::FolderLockResult::kUnavailable:
      return 4;
  }
  if (mode != "hold") return 0;
  if (std::FILE* marker = std::fopen((folder + "/holding").c_str(), "wb")) std::fclose(marker);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
