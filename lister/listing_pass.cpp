#include "lister/listing_pass.h"

#include <string_view>

#include "runtime/files/text_file.h"

namespace kb {
namespace {

const Text banner = Text::constant("          Kingbird Upload and Download Lister   ");
constexpr std::string_view downloadWord = "Downloaded";
constexpr std::string_view uploadWord = "Uploaded";
const Text downloadKeyword = Text::constant(downloadWord);
const Text uploadKeyword = Text::constant(uploadWord);
// A keyword as the extraction pass places it: after the blank that ends the caller name and
// the separator blank.
const Text placedDownloadKeyword = Text::constant("  Downloaded");
const Text placedUploadKeyword = Text::constant("  Uploaded");
const Text downloadLinePrefix = Text::constant("              Downloaded ");
const Text uploadLinePrefix = Text::constant("                Uploaded ");
const Text backslash = Text::constant("\\");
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
}

// Where the statements of a transfer step report a failure: the download step and the upload
// step run the same statements on working values of their own, and each has a line here for
// each of its statements that can fail, so that a report names the step as well.
struct TransferSites {
  CallSite callerName, fileName, path, separator, nameLine, printedName, transferLine;
};
constexpr TransferSites downloadSites{
    .callerName = CallSite::here(),
    .fileName = CallSite::here(),
    .path = CallSite::here(),
    .separator = CallSite::here(),
    .nameLine = CallSite::here(),
    .printedName = CallSite::here(),
    .transferLine = CallSite::here(),
};
constexpr TransferSites uploadSites{
    .callerName = CallSite::here(),
    .fileName = CallSite::here(),
    .path = CallSite::here(),
    .separator = CallSite::here(),
    .nameLine = CallSite::here(),
    .printedName = CallSite::here(),
    .transferLine = CallSite::here(),
};
template <const TransferSites& at>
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
      listTransfer<downloadSites>(values, values.downloadPosition, downloadKeywordLength,
                                  values.downloadName, downloadLinePrefix);
    }
    if (values.uploadPosition > 0) {
      listTransfer<uploadSites>(values, values.uploadPosition, uploadKeywordLength,
                                values.uploadName, uploadLinePrefix);
    }
  }
}

namespace {

// Lists the current record as one transfer: cuts the caller name before the keyword and the
// file name after it, strips the file name's path, writes a heading when the caller changes and
// then the transfer line. Each statement that can fail reports the step's own site for it; the
// sites are a template argument, so that each step is compiled with its own as constants.
template <const TransferSites& at>
void listTransfer(WorkingValues& values, Number& keywordPosition, Number keywordLength, Text& name,
                  const Text& linePrefix) {
  Text& current = currentSlot(values);
  assign(
      name,
      trimLeft(trimRight(leftText(current,
                                  toCount(notBelowZero(keywordPosition - bytesFromNameEndToKeyword),
                                          at.callerName),
                                  at.callerName),
                         at.callerName),
               at.callerName),
      at.callerName);
  values.fieldLength = textLength(current);
  keywordPosition = keywordPosition + keywordLength;
  assign(
      current,
      rightText(current, toCount(notBelowZero(values.fieldLength - keywordPosition), at.fileName),
                at.fileName),
      at.fileName);
  // Everything up to and including the last backslash goes; the loop ends after one further
  // round that finds none and leaves the field as it is.
  values.position = findText(current, backslash);
  while (values.position > 0) {
    values.position = findText(current, backslash);
    values.fieldLength = textLength(current);
    assign(current,
           rightText(current, toCount(values.fieldLength - values.position, at.path), at.path),
           at.path);
  }
  if (!values.headingWritten || !sameText(name, values.lastPrintedName)) {
    writeLine(transferListOutput, repeatChar(separatorLength, asterisk, at.separator),
              at.separator);
    writeLine(transferListOutput, name, at.nameLine);
    assign(values.lastPrintedName, name, at.printedName);
    values.headingWritten = true;
  }
  writeLine(transferListOutput, joinText(linePrefix, current, at.transferLine), at.transferLine);
}

}  // namespace
}  // namespace kb
