// A fresh folder under $TMPDIR (or /tmp) for one test, removed with all it holds at the end.
#pragma once

#include <string>

namespace kb {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // The absolute path of `name` inside the folder.
  std::string pathOf(const std::string& name) const;
  // Writes `bytes` to the file `name` (created or replaced).
  void write(const std::string& name, const std::string& bytes) const;
  // The bytes of the file `name`; empty when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace kb
