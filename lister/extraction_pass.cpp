#include "lister/extraction_pass.h"

#include "runtime/files/text_file.h"

namespace kb {
namespace {

constexpr Keyword callerKeyword{"CALLER"};
constexpr Keyword calledKeyword{" called"};
constexpr Keyword uploadKeyword{"Uploaded"};
constexpr Keyword downloadKeyword{"Downloaded"};
constexpr Keyword atKeyword{" at"};
const Text separator = Text::constant(" ");

// The field after a caller header is the name field, read without a fresh end test (a header
// that ends the log stops the program at this read). The caller name, cut before " called",
// goes into the next slot and becomes the current field.
void takeCallerHeader(WorkingValues& values) {
  Text& nameSlot = advanceSlot(values);
  assign(values.scratchField, readField(callersLogInput));
  values.position = findText(values.scratchField, calledKeyword);
  assign(values.callerName, leftText(values.scratchField, toCount(values.position)));
  assign(nameSlot, values.callerName);
  assert(&nameSlot == &values.slots[static_cast<std::size_t>(values.slotIndex)]);
}

// Makes the current field the caller name, a blank and the field before its first " at": a record.
void takeTransferAndWrite(WorkingValues& values) {
  Text& current = currentSlot(values);
  assign(values.scratchField, current);
  values.position = findText(values.scratchField, atKeyword);
  assign(values.transferText, leftText(values.scratchField, toCount(values.position)));
  assign(current, joinText(joinText(values.callerName, separator), values.transferText));
  writeLine(transferFileOutput, current);
}

}  // namespace

void runExtractionPass(WorkingValues& values) {
  while (!atEnd(callersLogInput)) {
    Text& field = advanceSlot(values);
    assign(field, readField(callersLogInput));
    if (findText(field, callerKeyword) > 0) takeCallerHeader(values);
    // Both tests look at the current field as the step before left it: after a header that is
    // the caller name, and after an upload record the record itself.
    if (findText(currentSlot(values), uploadKeyword) > 0) takeTransferAndWrite(values);
    if (findText(currentSlot(values), downloadKeyword) > 0) takeTransferAndWrite(values);
    if (values.slotIndex > lastSlotBeforeWrap) moveToSlot(values, firstUsedSlot);
    assert(values.slotIndex >= firstUsedSlot && values.slotIndex <= lastSlotBeforeWrap);
  }
}

}  // namespace kb
