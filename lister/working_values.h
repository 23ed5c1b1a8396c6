// The working values both passes share, and the file numbers of the four files the run opens.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "runtime/text/text.h"

namespace kb {

// File numbers of the lister's channels.
inline constexpr int callersLogInput = 1;     // CALLERS.LOG, read by the extraction pass
inline constexpr int transferFileOutput = 2;  // KBD, written by the extraction pass
inline constexpr int transferFileInput = 3;   // KBD, read back by the listing pass after the sort
inline constexpr int transferListOutput = 4;  // UPDOWN.LIS, written by the listing pass

// Slots 0..1000; the slot index names the slot that holds the current field.
inline constexpr int slotCount = 1001;
inline constexpr int firstUsedSlot = 1;
inline constexpr int lastSlot = 1000;
// The extraction pass sends the index back to the first used slot at the end of an iteration
// that leaves it past this slot (its caller header step may have named the slot after it).
inline constexpr int lastSlotBeforeWrap = lastSlot - 1;

struct WorkingValues {
  // The field slot table: each field either pass reads is stored into the slot the index names.
  std::array<Text, slotCount> slots;
  Number slotIndex = 0;

  // Extraction pass.
  Text callerName;    // name of the caller whose call the log is describing
  Text scratchField;  // the name field just read, later a copy of the current field
  Text transferText;  // the transfer field cut before its first " at"
  Number position = 0;

  // Listing pass (position above is shared: there it is the position of a backslash).
  Number downloadPosition = 0;
  Number uploadPosition = 0;
  Text downloadName;
  Text uploadName;
  Number fieldLength = 0;

  Text lastPrintedName;         // name of the caller whose heading was written last
  bool headingWritten = false;  // false until the listing pass has written its first heading
};

// The slot that `index` names. An index that rounds to a slot, as the index always does, is used
// as it rounds, tested by one compare; any other goes through toCount, which stops the program
// with 6 for one that is not a count.
inline Text& slotNamed(WorkingValues& values, Number index) {
  const auto rounded = static_cast<std::uint64_t>(roundedWide(index));
  if (rounded <= static_cast<std::uint64_t>(lastSlot)) [[likely]]
    return values.slots[rounded];
  return values.slots[toCount(index)];
}

// Moves the slot index to `index` and gives the text of the slot it leaves back to the store:
// nothing reads a slot again once the index has moved on, so the table holds the current field
// only. Returns the slot now current.
inline Text& moveToSlot(WorkingValues& values, Number index) {
  slotNamed(values, values.slotIndex).clear();
  values.slotIndex = index;
  return slotNamed(values, values.slotIndex);
}

// Advances the slot index by 1 (see moveToSlot). After the last slot (1000) the index starts
// again at slot 1, so it never leaves the table, however many fields a pass reads; slot 0 is
// named only before the first advance.
inline Text& advanceSlot(WorkingValues& values) {
  const Number next = values.slotIndex + 1;
  slotNamed(values, values.slotIndex).clear();
  values.slotIndex = next > lastSlot ? Number{firstUsedSlot} : next;
  // The index left was a count, so the one after it, at most the last slot, is one too.
  assert(values.slotIndex >= firstUsedSlot && values.slotIndex <= lastSlot);
  assert(values.slotIndex == static_cast<Number>(roundedCount(values.slotIndex)));
  return values.slots[roundedCount(values.slotIndex)];
}

// The slot that holds the current field.
inline Text& currentSlot(WorkingValues& values) {
  return slotNamed(values, values.slotIndex);
}

}  // namespace kb
