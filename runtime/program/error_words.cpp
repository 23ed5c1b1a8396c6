#include "runtime/program/error_words.h"

#include <cstring>

#include "runtime/files/file_errors.h"
#include "runtime/files/line_end_look.h"
#include "runtime/program/end_sequence.h"
#include "runtime/program/run_outcome.h"
#include "runtime/system/system.h"
#include "runtime/text/text_store.h"

namespace kb {
namespace {

// The program's statements' words, given once before the program starts.
StatementWordsLookup statementWordsRecord = nullptr;

// The rule an error of no system reason met, for the errors whose rule one sentence can say;
// empty for the others, which their message says well enough.
std::string_view ruleOf(RunTimeError code) {
  switch (code) {
    case error::illegalFunctionCall:
      return "a count below 0, or a text of more than 32,767 bytes";
    case error::overflow:
      return "a number beyond its kind's range: a count from -32,768 to 32,767, or a "
             "single-precision number";
    case error::outOfMemory:
      return "no memory could be had for it";
    case error::outOfStringSpace:
      return "the text store's 57,194 bytes are in use";
    case error::inputPastEndOfFile:
      return "the file ends where a field was to be read";
    case error::fileAlreadyOpen:
      return "the file is open already, or is one the run has read";
    case error::deviceUnavailable:
      return "a device or a drive is neither read nor written";
    case error::diskFull:
      return "the disk took only part of a block";
    case error::badFileName:
    case error::badFileNameOrNumber:
      return "a name no file can have";
    default:
      return {};
  }
}
static_assert(textStoreCapacity == 57194, "the rule of error 14 names the store's size");

// Whether an error is one of a file: the line then names the file the statement works on.
bool isFileError(RunTimeError code) {
  return code >= error::badFileNameOrNumber && code <= error::pathNotFound;
}

// Why the system refused, in words.
std::string reasonOf(const SystemRefusal& refusal) {
  if (!refusal.otherRun) return std::strerror(refusal.error);
  std::string reason("another ");
  reason += diagnosticName;
  if (*refusal.otherRun != 0) reason += ", process " + std::to_string(*refusal.otherRun) + ",";
  reason += " is running in its folder";
  return reason;
}

}  // namespace

void useStatementWords(StatementWordsLookup lookup) {
  statementWordsRecord = lookup;
}

std::string errorWordsLine(RunTimeError code, CallSite site, const SystemRefusal& refusal) {
  const std::optional<StatementWords> words =
      statementWordsRecord != nullptr && site.file != nullptr ? statementWordsRecord(site)
                                                              : std::nullopt;
  const bool refused = refusal.error != 0;
  const std::string_view file = !refusal.file.empty() ? std::string_view(refusal.file)
                                : words               ? words->file
                                                      : "";
  std::string line(diagnosticName);
  line += ": ";
  if (!file.empty() && (refused || isFileError(code))) {
    line += file;
    line += ": ";
  }
  line += refused ? reasonOf(refusal) : std::string(messageText(code));
  // A statement's own rule speaks of its file as the rules read it; of a file whose lines end
  // with LF alone, which a line after this one tells, the error's rule says what was met.
  const bool ownRule = words && !words->rule.empty() && words->file != fileWithLfLineEnds();
  std::string_view rule;
  if (!refused) rule = ownRule ? words->rule : ruleOf(code);
  if (words || !rule.empty()) {
    line += " (";
    if (words) line += words->doing;
    if (words && !rule.empty()) line += ": ";
    line += rule;
    line += ')';
  }
  line += '\n';
  return line;
}

void writeErrorWords() {
  const std::optional<RaisedError> raised = firstRaisedError();
  // An arithmetic trap stops the program without a raise, inside the statement it stopped.
  const RunTimeError code = raised ? raised->code : currentError();
  if (code == 0) return;
  const CallSite site = raised ? raised->site : currentStatement();
  const std::optional<SystemRefusal> refusal = firstSystemRefusal();
  const std::string line =
      errorWordsLine(code, site, refusal && refusal->code == code ? *refusal : SystemRefusal{});
  // Nothing is told of a standard error that takes no more: the report said it already.
  systemInForce().write(2, line.data(), line.size());
}

}  // namespace kb
