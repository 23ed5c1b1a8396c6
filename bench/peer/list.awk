# Listing pass of the upload/download lister: reads the sorted transfer records and prints the
# transfer list grouped by caller, each line ended by CR LF.
function trimmed(text) {
  sub(/^ +/, "", text)
  sub(/ +$/, "", text)
  return text
}

function out(text) { printf "%s\r\n", text }

# Lists the transfer whose keyword starts at `position` of `current`: the caller name before it,
# the file name after it without its folders.
function list(current, position, keyword, prefix,    count, caller, file) {
  count = position - 3
  if (count < 0) count = 0
  caller = trimmed(substr(current, 1, count))
  count = length(current) - (position + length(keyword))
  if (count < 0) count = 0
  file = substr(current, length(current) - count + 1)
  sub(/.*\\/, "", file)
  if (!headed || caller != last) {
    out(stars)
    out(caller)
    last = caller
    headed = 1
  }
  out(prefix file)
}

# The first transfer listed always gets a heading; after it, each change of caller name does.
BEGIN {
  headed = 0
  last = ""
  stars = sprintf("%80s", "")
  gsub(/ /, "*", stars)
  out("          Kingbird Upload and Download Lister   ")
}

# Position of the first of the two keywords in `text`, keeping which one it is in `chosen`.
function first(text, before,    down, up) {
  down = index(text, before "Downloaded")
  up = index(text, before "Uploaded")
  if (down > 0 && (up == 0 || down < up)) {
    chosen = "Downloaded"
    return down + length(before)
  }
  if (up > 0) {
    chosen = "Uploaded"
    return up + length(before)
  }
  return 0
}

# One keyword decides how a record is listed: the first one that stands right after two blanks
# (where the extraction pass puts it), else the first one anywhere.
{
  current = $0
  sub(/\r$/, "", current)
  sub(/^[ \t]+/, "", current)
  current = trimmed(current)
  position = first(current, "  ")
  if (position == 0) position = first(current, "")
  if (position == 0) next
  if (chosen == "Downloaded") {
    list(current, position, chosen, "              Downloaded ")
  } else {
    list(current, position, chosen, "                Uploaded ")
  }
}
