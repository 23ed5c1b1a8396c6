// Reading a text file field by field: a field ends at a comma, at a line end or at the end of
// the data, and comes with its leading blanks and tabs and its trailing blanks removed; a field
// that begins with a double quote runs to the next one.
#pragma once

#include "runtime/call_site.h"
#include "runtime/text.h"
#include "runtime/text_channel.h"

namespace kb {

// True when the next byte of the data is already in the block: then it is not the end.
inline bool nextByteIsBuffered(const TextChannel& channel) {
  constexpr char ctrlZ = 0x1a;
  return channel.moreData && channel.cursor != channel.filled &&
         channel.buffer[channel.cursor] != ctrlZ;
}

// atEnd with its checks, each of which can fail, and the block read, which can too.
bool atEndChecked(int number, CallSite site);

// True when the next byte would be the end of the data. Consumes nothing. The common case, a
// reading channel whose next byte is in the block, cannot fail and is kept inline; only the
// other cases need the statement record.
inline bool atEnd(int number, CallSite site = CallSite::here()) {
  const TextChannel* const channel = channelBoundTo(number);
  if (channel != nullptr && channel->mode == ChannelMode::reading && nextByteIsBuffered(*channel)) {
    return false;
  }
  return atEndChecked(number, site);
}

// The next field: up to a comma, a line end or the end of the data, leading blanks and tabs and
// trailing blanks removed.
Text readField(int number, CallSite site = CallSite::here());

}  // namespace kb
