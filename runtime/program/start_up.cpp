/*
 * Fills closed standard descriptors and echoes one environment value, all through the system in
 * force.
 */
#include "runtime/program/start_up.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "runtime/system/system.h"

namespace kb {
void openMissingStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat status {};
    // An open takes the lowest free descriptor; those below fd are filled already, so with 0 open
    // and 1 closed it gets 1.
    if (systemInForce().fileStatus(fd, status) == -EBADF)
      systemInForce().open("/dev/null", O_RDWR, 0);
  }
}

void echoNo87() {
  constexpr std::string_view name = "NO87=";
  for (const std::string& entry : systemInForce().environment()) {
    if (!std::string_view(entry).starts_with(name)) continue;
    const std::string_view value = std::string_view(entry).substr(name.size());
    // Only leading blanks go: "NO87=  a " writes "a " and the line end.
    const std::size_t first = value.find_first_not_of(' ');
    if (first != std::string_view::npos) {
      std::string line(value.substr(first));
      line += "\r\n";
      writeAll(systemInForce(), 1, line);
    }
    return;
  }
}

}  // namespace kb
