/*
 * Turns a place in the lister's source, given as a path and a line, into words for what the
 * statement there was doing, the data file it concerned, if any, and in one case a further
 * explanation. A fixed table built at compile time holds the statements, each with its range of
 * lines. A lookup drops the folder from the path, then walks the table for an entry of that source
 * file whose range holds the line. It allocates and changes nothing, so lookups need no setup and
 * no order, and a place that no entry covers gives no words.
 */
#include "lister/statement_words.h"

#include <array>

namespace kb {
namespace {

// The data files as a report names them. They are not the first argument of an entry, which is the
// source file that a call site is matched against.
constexpr std::string_view callersLog = "CALLERS.LOG";
constexpr std::string_view transferFile = "KBD";
constexpr std::string_view transferList = "UPDOWN.LIS";

// The default for an entry that concerns no data file, such as a search within a text or a call
// that works on the screen.
constexpr std::string_view noFile;

// Builds one entry, nesting the last three arguments in its words. Keep `file` (source file, the
// key) apart from `fileName` (data file, told to the reader): both are string views, so a swap
// would compile and the entry would no longer be found.
constexpr ListerStatement statement(std::string_view file, unsigned firstLine, unsigned lastLine,
                                    std::string_view code, std::string_view doing,
                                    std::string_view fileName = noFile,
                                    std::string_view rule = {}) {
  return ListerStatement{file, firstLine, lastLine, code, StatementWords{doing, fileName, rule}};
}

constexpr std::array statements{
    // extraction_pass.cpp
    statement("extraction_pass.cpp", 20, 20, "assign(values.scratchField, readField(",
              "reading the caller's name after a caller header", callersLog,
              "the log ends right after a caller header, as a live board's log does while a caller "
              "is on line"),
    statement("extraction_pass.cpp", 21, 21, "values.position = findText(",
              "looking for \" called\" after the caller's name"),
    statement("extraction_pass.cpp", 22, 22, "assign(values.callerName, leftText(",
              "cutting the caller's name before \" called\""),
    statement("extraction_pass.cpp", 23, 23, "assign(nameSlot, values.callerName);",
              "keeping the caller's name in the field table"),
    statement("extraction_pass.cpp", 30, 30, "assign(values.scratchField, current);",
              "copying the transfer record of the log"),
    statement("extraction_pass.cpp", 31, 31, "values.position = findText(",
              "looking for \" at\" in the transfer record"),
    statement("extraction_pass.cpp", 32, 32, "assign(values.transferText, leftText(",
              "cutting the transfer before \" at\""),
    statement("extraction_pass.cpp", 33, 33, "assign(current, joinText(joinText(",
              "joining the caller's name to the transfer"),
    statement("extraction_pass.cpp", 34, 34, "writeLine(transferFileOutput, current);",
              "writing KBD", transferFile),
    statement("extraction_pass.cpp", 40, 40, "while (!atEnd(callersLogInput)) {",
              "reading the callers log", callersLog),
    statement("extraction_pass.cpp", 42, 42, "assign(field, readField(callersLogInput));",
              "reading the callers log", callersLog),
    statement("extraction_pass.cpp", 43, 43, "if (findText(field, callerKeyword) > 0)",
              "looking for a caller header"),
    statement("extraction_pass.cpp", 46, 46, "if (findText(currentSlot(values), upload",
              "looking for an upload"),
    statement("extraction_pass.cpp", 47, 47, "if (findText(currentSlot(values), download",
              "looking for a download"),
    // listing_pass.cpp
    statement("listing_pass.cpp", 42, 42, "values.downloadPosition = findText(",
              "looking for a download where the extraction pass placed it"),
    statement("listing_pass.cpp", 43, 43, "values.uploadPosition = findText(",
              "looking for an upload where the extraction pass placed it"),
    statement("listing_pass.cpp", 48, 48, "values.downloadPosition = findText(",
              "looking for a download anywhere in the record"),
    statement("listing_pass.cpp", 49, 49, "values.uploadPosition = findText(",
              "looking for an upload anywhere in the record"),
    statement("listing_pass.cpp", 95, 95, "while (!atEnd(transferFileInput)) {", "reading KBD",
              transferFile),
    statement("listing_pass.cpp", 97, 97, "assign(current, readField(transferFileInput));",
              "reading KBD", transferFile),
    statement("listing_pass.cpp", 98, 98, "assign(current, trimLeft(trimRight(current)));",
              "trimming the blanks of a record of KBD"),
    statement("listing_pass.cpp", 117, 125, "assign(",
              "cutting the caller's name before the keyword"),
    statement("listing_pass.cpp", 128, 132, "assign(current,",
              "cutting the file name after the keyword"),
    statement("listing_pass.cpp", 135, 135, "values.position = findText(",
              "looking for a backslash in the file name"),
    statement("listing_pass.cpp", 137, 137, "values.position = findText(",
              "looking for a backslash in the file name"),
    statement("listing_pass.cpp", 139, 142, "assign(current,",
              "cutting the file name after a backslash"),
    statement("listing_pass.cpp", 145, 146, "writeLine(transferListOutput, repeatChar(",
              "writing a heading's line of asterisks to UPDOWN.LIS", transferList),
    statement("listing_pass.cpp", 147, 147, "writeLine(transferListOutput, name,",
              "writing a heading's caller name to UPDOWN.LIS", transferList),
    statement("listing_pass.cpp", 148, 148, "assign(values.lastPrintedName, name,",
              "keeping the name of the caller headed last"),
    statement("listing_pass.cpp", 151, 151, "writeLine(transferListOutput, joinText(",
              "writing a transfer line to UPDOWN.LIS", transferList),
    // run_sequence.cpp
    statement("run_sequence.cpp", 30, 30, "assign(values.lastPrintedName, firstPrinted",
              "keeping the stand-in name until the first heading"),
    statement("run_sequence.cpp", 31, 31, "clearScreen();", "clearing the screen"),
    statement("run_sequence.cpp", 32, 32, "openFile(modeCodeInput, callersLogInput,",
              "opening the callers log", callersLog),
    statement("run_sequence.cpp", 33, 33, "openFile(modeCodeOutput, transferFileOutput,",
              "opening KBD for writing", transferFile),
    statement("run_sequence.cpp", 34, 34, "locate(messageRow, messageColumn);",
              "placing the progress message"),
    statement("run_sequence.cpp", 35, 35, "printLine(progressMessage);",
              "showing the progress message"),
    statement("run_sequence.cpp", 37, 37, "closeChannel(callersLogInput);",
              "closing the callers log", callersLog),
    statement("run_sequence.cpp", 38, 38, "closeChannel(transferFileOutput);",
              "writing the rest of KBD and closing it", transferFile),
    statement("run_sequence.cpp", 39, 39, "runCommand(sortCommand);",
              "starting the sort command \"QSORT KBD \""),
    statement("run_sequence.cpp", 41, 41, "openFile(modeCodeInput, transferFileInput,",
              "opening the sorted KBD for reading", transferFile),
    statement("run_sequence.cpp", 42, 42, "openFile(modeCodeOutput, transferListOutput,",
              "opening UPDOWN.LIS for writing", transferList),
    statement("run_sequence.cpp", 43, 43, "writeLine(transferListOutput, bannerLine());",
              "writing the title line of UPDOWN.LIS", transferList),
    statement("run_sequence.cpp", 45, 45, "closeChannel(transferFileInput);", "closing KBD",
              transferFile),
    statement("run_sequence.cpp", 46, 46, "closeChannel(transferListOutput);",
              "writing the rest of UPDOWN.LIS and closing it", transferList),
    statement("run_sequence.cpp", 47, 47, "clearScreen();", "clearing the screen"),
    statement("run_sequence.cpp", 48, 48, "locate(messageRow, messageColumn);",
              "placing the closing notice"),
    statement("run_sequence.cpp", 49, 49, "printLine(closingNotice);",
              "showing the closing notice"),
    statement("run_sequence.cpp", 50, 50, "endProgram();",
              "ending the run, closing every file still open"),
    // working_values.h
    statement("working_values.h", 55, 55, "return values.slots[toCount(index)];",
              "naming a slot of the field table"),
};

// Returns a view into `path`, not a copy, so it is valid only as long as the characters of `path`
// are.
std::string_view fileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  // In "lister/run_sequence.cpp" the last slash is at 6, so the name starts at 7:
  // "run_sequence.cpp". A path without a slash is already the name and is returned whole.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The span refers to the table itself, which lives as long as the program, so a caller may keep
// it.
std::span<const ListerStatement> listerStatements() {
  return statements;
}

std::optional<StatementWords> listerStatementWords(CallSite site) {
  // A string view cannot be made from a null pointer, so a site without a file has to leave before
  // the next line.
  if (site.file == nullptr) return std::nullopt;
  // The entries hold bare file names, so the match works whatever folder the build put in front.
  const std::string_view file = fileNameOf(site.file);
  // A plain scan from the top; the first match wins. As no two entries may share a line, the order
  // of the table does not affect the answer.
  for (const ListerStatement& statement : statements) {
    if (statement.file == file && site.line >= statement.firstLine &&
        site.line <= statement.lastLine) {
      // The words are copied out, but their texts are views of string literals, so they stay valid
      // after the return.
      return statement.words;
    }
  }
  // Reached for an unlisted file and for a line between entries, such as 44 of
  // extraction_pass.cpp; the caller has to be ready for no words.
  return std::nullopt;
}

}  // namespace kb
