# Extraction pass of the upload/download lister, for logs without commas and double quotes:
# reads CALLERS.LOG line by line and prints one transfer record per upload or download,
# "name  transfer text", each line ended by CR LF.
#
# A field is a line without its line end, its leading blanks and tabs and its trailing blanks.
function field(line) {
  sub(/\r$/, "", line)
  sub(/^[ \t]+/, "", line)
  sub(/ +$/, "", line)
  return line
}

# The text up to and including the blank that begins the first `pattern`; empty without one.
function cutBefore(text, pattern) {
  return substr(text, 1, index(text, pattern))
}

# A transfer record: the caller name, one blank, the transfer text cut before " at".
function transfer(current) {
  current = name " " cutBefore(current, " at")
  printf "%s\r\n", current
  return current
}

BEGIN { name = "" }

{
  current = field($0)
  if (index(current, "CALLER") > 0) {
    # The field after a caller header names the caller; a header at the end of the log has
    # none to read.
    if ((getline line) <= 0) {
      print "extract.awk: caller header at the end of the log" > "/dev/stderr"
      exit 1
    }
    name = cutBefore(field(line), " called")
    current = name
  }
  if (index(current, "Uploaded") > 0) current = transfer(current)
  if (index(current, "Downloaded") > 0) current = transfer(current)
}
