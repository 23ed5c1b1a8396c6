#include "lister/listing_pass.h"

#include <cassert>
#include <string_view>

#include "runtime/files/text_file.h"

namespace kb {
namespace {

const Text banner = Text::constant("          Kingbird Upload and Download Lister   ");
constexpr std::string_view downloadWord = "Downloaded";
constexpr std::string_view uploadWord = "Uploaded";
constexpr Keyword<downloadWord.size()> downloadKeyword{downloadWord};
constexpr Keyword<uploadWord.size()> uploadKeyword{uploadWord};
// A keyword as the extraction pass places it: after the name's closing blank and the separator.
constexpr Keyword placedDownloadKeyword{"  Downloaded"};
constexpr Keyword placedUploadKeyword{"  Uploaded"};
const Text downloadLinePrefix = Text::constant("              Downloaded ");
const Text uploadLinePrefix = Text::constant("                Uploaded ");
constexpr Keyword backslash{"\\"};
const Text asterisk = Text::constant("*");

constexpr Number placedKeywordOffset = 2;  // the two blanks before a placed keyword
constexpr Number downloadKeywordLength = downloadWord.size();
constexpr Number uploadKeywordLength = uploadWord.size();
// The caller name ends this many bytes before the keyword's position: the keyword's first byte,
// the separator blank and the blank that ends the caller name in a record are not part of it.
constexpr Number bytesFromNameEndToKeyword = 3;
constexpr Count separatorLength = 80;

// A count that would fall below 0 (a keyword at the very start of a record, or at its very end)
// cuts nothing instead of stopping the listing.
Number notBelowZero(Number count) {
  return count < 0 ? 0 : count;
}

// Chooses the one keyword that decides how the current record is listed: the first one that
// stands right after two blanks, else the first one anywhere. Leaves its position in the
// download or the upload position and 0 in the other (0 in both for a record without either).
void chooseKeyword(WorkingValues& values, const Text& current) {
  values.downloadPosition = findText(current, placedDownloadKeyword);
  values.uploadPosition = findText(current, placedUploadKeyword);
  if (values.downloadPosition > 0 || values.uploadPosition > 0) {
    if (values.downloadPosition > 0) values.downloadPosition += placedKeywordOffset;
    if (values.uploadPosition > 0) values.uploadPosition += placedKeywordOffset;
  } else {
    values.downloadPosition = findText(current, downloadKeyword);
    values.uploadPosition = findText(current, uploadKeyword);
  }
  if (values.downloadPosition > 0 && values.uploadPosition > 0) {
    if (values.downloadPosition < values.uploadPosition) {
      values.uploadPosition = 0;
    } else {
      values.downloadPosition = 0;
    }
  }
  assert(values.downloadPosition == 0 || values.uploadPosition == 0);
}

// The download and upload steps run the same statements on working values of their own; each
// call of a step reports an address of its own. chooseKeyword decides which step lists a record:
// the one whose keyword it chose, so a record is listed by one step at most.
enum class TransferStep : unsigned {
  download = 1,  // the record's chosen keyword is "Downloaded"
  upload = 2,    // the record's chosen keyword is "Uploaded"
};

// The call site of a step's call: where it is called, as a call inside its statement, and the
// step. Given as each call's last argument, it takes the place of the operation's own default,
// so that each step is compiled with its own sites as constants. The call-site map names each
// such call once for each step, at the line of the call. A call left with its operation's own
// default would report one address for both steps, as the one statement it is in the code.
template <TransferStep step>
constexpr CallSite stepSite(CallSite site = CallSite::nested()) {
  return site.inStep(static_cast<unsigned>(step));
}

// Lists the current record as one transfer: cuts the caller name before the keyword and the
// file name after it, strips the file name's path, writes a heading when the caller changes and
// then the transfer line. The keyword's position is moved past the keyword; `name` and
// `linePrefix` are the step's own. Each of its calls is given its step's site, stepSite<step>(),
// which nothing but this function uses.
template <TransferStep step>
void listTransfer(WorkingValues& values, Number& keywordPosition, Number keywordLength, Text& name,
                  const Text& linePrefix);

}  // namespace

const Text& bannerLine() {
  return banner;
}

void runListingPass(WorkingValues& values) {
  while (!atEnd(transferFileInput)) {
    Text& current = advanceSlot(values);
    assign(current, readField(transferFileInput));
    assign(current, trimLeft(trimRight(current)));
    chooseKeyword(values, current);
    if (values.downloadPosition > 0) {
      listTransfer<TransferStep::download>(values, values.downloadPosition, downloadKeywordLength,
                                           values.downloadName, downloadLinePrefix);
    }
    if (values.uploadPosition > 0) {
      listTransfer<TransferStep::upload>(values, values.uploadPosition, uploadKeywordLength,
                                         values.uploadName, uploadLinePrefix);
    }
  }
}

namespace {

template <TransferStep step>
void listTransfer(WorkingValues& values, Number& keywordPosition, Number keywordLength, Text& name,
                  const Text& linePrefix) {
  Text& current = currentSlot(values);
  assign(
      name,
      trimLeft(trimRight(leftText(current,
                                  toCount(notBelowZero(keywordPosition - bytesFromNameEndToKeyword),
                                          stepSite<step>()),
                                  stepSite<step>()),
                         stepSite<step>()),
               stepSite<step>()),
      stepSite<step>());
  values.fieldLength = textLength(current);
  keywordPosition = keywordPosition + keywordLength;
  assign(current,
         rightText(current,
                   toCount(notBelowZero(values.fieldLength - keywordPosition), stepSite<step>()),
                   stepSite<step>()),
         stepSite<step>());
  // Everything up to and including the last backslash goes; the loop ends after one further
  // round that finds none and leaves the field as it is.
  values.position = findText(current, backslash, stepSite<step>());
  while (values.position > 0) {
    values.position = findText(current, backslash, stepSite<step>());
    values.fieldLength = textLength(current);
    assign(current,
           rightText(current, toCount(values.fieldLength - values.position, stepSite<step>()),
                     stepSite<step>()),
           stepSite<step>());
  }
  if (!values.headingWritten || !sameText(name, values.lastPrintedName)) {
    writeLine(transferListOutput, repeatChar(separatorLength, asterisk, stepSite<step>()),
              stepSite<step>());
    writeLine(transferListOutput, name, stepSite<step>());
    assign(values.lastPrintedName, name, stepSite<step>());
    values.headingWritten = true;
  }
  writeLine(transferListOutput, joinText(linePrefix, current, stepSite<step>()), stepSite<step>());
  assert(values.headingWritten);
}

}  // namespace
}  // namespace kb
