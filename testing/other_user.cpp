/*
 * Looks up an unprivileged account and rewrites a launch description so that its program starts
 * under that account. Nothing here starts a process: the changed launch is the result, and the
 * text returned tells whether it was changed.
 */
#include "testing/other_user.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace kb {

std::optional<User> nobody() {
  const passwd* entry = getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return User{entry->pw_uid, entry->pw_gid};
}

std::string runAs(const User& user, ProgramLaunch& launch, const std::string& bin,
                  const std::vector<std::string>& companions) {
  const std::string setpriv = "/usr/bin/setpriv";
  // This check comes before any change, so a refusal leaves both the launch and the folder as they
  // were.
  if (access(setpriv.c_str(), X_OK) != 0) return "setpriv is not installed";
  // The copy of each program in `bin`, the launched one first.
  std::vector<std::string> copies;
  std::vector<std::string> programs = companions;
  programs.insert(programs.begin(), launch.program);
  for (const std::string& program : programs) {
    const std::filesystem::path from(program);
    const std::string to = bin + "/" + from.filename().string();
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    if (chmod(to.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + to + " runnable");
    copies.push_back(to);
  }
  // These go before the program's own arguments: setpriv reads its options, then takes copies[0]
  // as the command and what follows as that command's arguments.
  launch.arguments.insert(launch.arguments.begin(),
                          {"--reuid=" + std::to_string(user.uid),
                           "--regid=" + std::to_string(user.gid), "--clear-groups", copies[0]});
  launch.program = setpriv;
  std::erase_if(launch.setEnvironment,
                [](const std::string& entry) { return entry.starts_with("PATH="); });
  launch.setEnvironment.push_back("PATH=" + bin + ":/usr/bin:/bin");
  return "";
}

}  // namespace kb
