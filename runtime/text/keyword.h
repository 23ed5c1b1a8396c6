// A keyword: a constant pattern of the program that is only ever searched for, made when the
// program is compiled. Its length and the groups that a search for it compares with (sixteen
// copies of its first byte, sixteen of its last) are constants of the code, so a search for it
// (findText, text_search.h) loads and tests nothing about the pattern: the lister searches every
// field it reads for a few keywords, and that setup was a large part of each search.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/text/byte_group.h"
#include "runtime/text/text_value.h"

namespace kb {

template <std::size_t keywordLength>
class Keyword {
 public:
  static_assert(keywordLength >= 1, "a keyword has bytes");
  static constexpr std::size_t length = keywordLength;

  // From a string literal, whose terminating NUL is not part of the keyword.
  consteval Keyword(const char (&literal)[keywordLength + 1])
      : Keyword(std::string_view(literal, keywordLength)) {}
  consteval explicit Keyword(std::string_view bytes) {
    if (bytes.size() != keywordLength) throw "a keyword's length is its type's";
    for (std::size_t i = 0; i < keywordLength; ++i) bytes_[i] = bytes[i];
    for (std::size_t i = 0; i < sizeof(ByteGroup); ++i) {
      first_[i] = bytes.front();
      last_[i] = bytes.back();
    }
  }

  std::string_view bytes() const { return {bytes_, keywordLength}; }
  // The keyword's bytes, which may be read a group past their end.
  const char* data() const { return bytes_; }
  ByteGroup firstGroup() const { return groupAt(first_); }
  ByteGroup lastGroup() const { return groupAt(last_); }

 private:
  // Followed by a zeroed group of slack, as a text's bytes are, so that a compare of a group
  // may read past the last byte.
  alignas(16) char bytes_[keywordLength + Text::readSlack] = {};
  alignas(16) char first_[sizeof(ByteGroup)] = {};
  alignas(16) char last_[sizeof(ByteGroup)] = {};
};

template <std::size_t literalSize>
Keyword(const char (&)[literalSize]) -> Keyword<literalSize - 1>;

}  // namespace kb
