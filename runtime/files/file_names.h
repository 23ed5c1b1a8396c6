// The rules for the names of text files: device names, the bytes a name may hold, and the full
// path that tells whether two names name one file.
#pragma once

#include <string>
#include <string_view>

namespace kb {

// True for a device name: five or more bytes, the fifth a colon after one of the device words.
bool namesDevice(std::string_view name);

// 64 "Bad file name" for a wildcard, control or forbidden byte, or a colon anywhere but after a
// leading letter; 68 "Device unavailable" for a drive prefix.
void checkNameBytes(std::string_view name);

// The folder part of a name: "." when it has none, "/" for a name right under the root.
std::string folderOf(const std::string& name);

// The absolute, normalised path of a name. 76 "Path not found" when a relative name needs the
// current directory and it cannot be read (it has been removed).
std::string fullPathOf(const std::string& name);

// True when `path` names an existing folder.
bool isFolder(const std::string& path);

}  // namespace kb
