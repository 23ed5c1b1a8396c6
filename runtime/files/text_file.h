// Sequential text files: numbered channels opened for reading or writing, read field by field,
// written line by line through one 512-byte buffer each, tested for their end and closed; and the
// search of their fields. The lister's one include for its files and the texts it reads.
#pragma once

#include "runtime/files/field_reader.h"
#include "runtime/files/text_channel.h"
#include "runtime/text/text_search.h"
