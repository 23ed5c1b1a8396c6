// A fresh folder under $TMPDIR (or /tmp) for one test, removed with all it holds at the end, and
// a chain of folders inside one that lies deeper than a whole path may be long.
#pragma once

#include <cstddef>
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

// Folders inside a TempFolder, one in the other, whose absolute path is longer than `length`
// bytes (or exactly that long). The system takes no such path whole, so the chain is made, and
// files in its deepest folder are written and read, through an open descriptor of each folder.
class DeepFolder {
 public:
  DeepFolder(const TempFolder& inside, std::size_t length);
  // Exactly `length` bytes, for the tests that set the text store's margin through the length
  // of the current folder's path, which the run-time base keeps in the store.
  struct ExactLength {
    std::size_t length;
  };
  DeepFolder(const TempFolder& inside, ExactLength exact);
  ~DeepFolder();
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;

  // The deepest folder, open.
  int descriptor() const { return descriptor_; }
  // Its absolute path.
  const std::string& path() const { return path_; }
  void write(const std::string& name, const std::string& bytes) const;
  // The bytes of the file `name`; empty when it cannot be read.
  std::string read(const std::string& name) const;

 private:
  // Makes the folders, each part `part(room)` bytes long, `room` the bytes still to go, until
  // the path is `target` bytes long or longer.
  template <typename PartLength>
  void descend(std::size_t target, PartLength part);

  int descriptor_ = -1;
  std::string path_;
};

}  // namespace kb
