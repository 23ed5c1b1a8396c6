#include "runtime/command/command_path.h"

#include <unistd.h>

#include <string_view>

#include "runtime/system/system.h"

namespace kb {
namespace {

constexpr std::string_view pathEntry = "PATH=";
// What the system's own search uses when there is no PATH, should confstr not tell.
constexpr const char* fallbackSearchPath = "/bin:/usr/bin";

std::string standardSearchPath() {
  const std::size_t length = ::confstr(_CS_PATH, nullptr, 0);
  if (length <= 1) return fallbackSearchPath;
  std::string path(length, '\0');
  ::confstr(_CS_PATH, path.data(), path.size());
  path.pop_back();  // the terminating zero
  return path;
}

std::optional<std::string> userSearchPath(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    if (entry.starts_with(pathEntry)) return entry.substr(pathEntry.size());
  }
  return std::nullopt;
}

// The folders of a search path in order, empty entries left out.
std::vector<std::string> foldersOf(std::string_view path) {
  std::vector<std::string> folders;
  while (!path.empty()) {
    const std::size_t colon = path.find(':');
    const std::string_view folder = path.substr(0, colon);
    if (!folder.empty()) folders.emplace_back(folder);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return folders;
}

std::string joined(const std::vector<std::string>& folders) {
  std::string path;
  for (const std::string& folder : folders) path += (path.empty() ? "" : ":") + folder;
  return path;
}

}  // namespace

std::string commandSearchPath(const std::vector<std::string>& environment) {
  std::vector<std::string> folders =
      foldersOf(userSearchPath(environment).value_or(standardSearchPath()));
  // A folder whose name holds a colon cannot stand on a PATH: its pieces would be other folders.
  const std::optional<std::string> programFolder = systemInForce().programFolder();
  if (programFolder && programFolder->find(':') == std::string::npos) {
    folders.push_back(*programFolder);
  }
  // An empty PATH would be the current folder again.
  if (folders.empty()) return standardSearchPath();
  return joined(folders);
}

std::vector<std::string> withSearchPath(const std::vector<std::string>& environment,
                                        const std::string& path) {
  std::vector<std::string> entries;
  bool placed = false;
  for (const std::string& entry : environment) {
    if (!entry.starts_with(pathEntry)) {
      entries.push_back(entry);
    } else if (!placed) {
      entries.push_back(std::string(pathEntry) + path);
      placed = true;
    }
  }
  if (!placed) entries.push_back(std::string(pathEntry) + path);
  return entries;
}

std::optional<std::string> programOnPath(const std::string& name, const std::string& path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) return name;
  for (const std::string& folder : foldersOf(path)) {
    const std::string candidate = folder + (folder.ends_with('/') ? "" : "/") + name;
    if (systemInForce().isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kb
