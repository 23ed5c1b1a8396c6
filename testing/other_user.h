// Another user to run a built program as, for the tests that run as root: root may open any
// file, so only another user shows what the program's own checks refuse.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/program_run.h"

namespace kb {

struct User {
  uid_t uid;
  gid_t gid;
};

// The unprivileged user "nobody", when there is one.
std::optional<User> nobody();

// Makes `launch` run its program as `user` through setpriv, from a copy in the folder `bin`
// (with a copy of each of `companions` beside it, and `bin` first on PATH), since `user` may not
// reach the build folder. Empty when done, else why it cannot be.
std::string runAs(const User& user, ProgramLaunch& launch, const std::string& bin,
                  const std::vector<std::string>& companions);

}  // namespace kb
