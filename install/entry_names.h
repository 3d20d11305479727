// Which names from the package and the update service may become paths.
//
// A package must unpack to the same tree on every platform, so the rules are
// those of the strictest file system the program runs on (Windows), applied
// everywhere: a name Windows would refuse, alter or take for a device, and two
// names one file system holds apart and another does not, refuse the package.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace install {

// A stored entry name that stays inside the target folder: not absolute (no
// leading "/" or "\", no ':' in its first component, which would name a
// drive), no ".." component, no zero character. Both "/" and "\" count as
// separators, as they do when the name is turned into a path.
bool IsSafeEntryName(const std::wstring& name);

// A stored entry name whose every component (between separators; empty
// components and "." are passed over) names the same file on every platform:
// none of the characters < > : " | ? * or a control character (below 0x20),
// no component ending in a dot or a space, and none that is a device name of
// Windows - CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0-COM9 and LPT0-LPT9 (also
// with the digits ¹ ² ³) - in any letter case, alone or before an extension
// ("nul.txt", "Com1.tar.gz"), also with spaces before the dot.
bool IsPortableEntryName(const std::wstring& name);

// True when the entry `name` is a folder: it has the directory attribute
// (`isDirectory`) or its name ends in a separator, as tools that store no
// attributes mark folders.
bool IsFolderName(const std::wstring& name, bool isDirectory);

// `text` with letter case folded the way the Windows file system compares
// names: the letters of the Latin (ASCII, Latin-1, Latin Extended-A), Greek and
// Cyrillic alphabets and the full-width Latin letters become capitals; every
// other character stays as it is.
std::wstring FoldCase(std::wstring_view text);

// The paths of one package, for the rules that span entries: one path may not
// be spelt in two letter cases (Windows would make one file or folder of them,
// other systems two), may not be a file for one entry and a folder for another
// (one of them could not be made), and may not take a reserved name. The same
// spelling twice as the same kind is fine: the later entry replaces the
// earlier one everywhere alike.
class EntryNameSet {
 public:
  // Keeps `name`, a file in the top folder (the package file itself), from
  // every entry: in any letter case, as a file or as a folder.
  void Reserve(const std::wstring& name);
  // Adds the entry `name` - a folder or a file - and every folder above it.
  // False when any of them clashes with what was added or reserved before.
  bool Add(const std::wstring& name, bool isFolder);

 private:
  enum class Kind { kFile, kFolder, kReserved };
  struct Seen {
    std::wstring spelling;
    Kind kind;
  };
  bool Claim(const std::wstring& path, Kind kind);
  std::unordered_map<std::wstring, Seen> m_seen;  // by case-folded path
};

// A text that names one folder or file below another and nothing else: no
// separator, no zero character, and neither "." nor "..". The empty text
// passes.
bool IsSingleName(const std::wstring& name);

}  // namespace install
