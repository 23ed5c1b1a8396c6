# The lean peer's extraction: one mawk pass over CALLERS.LOG that prints "name transfer" for each
# upload and download, each line ended by CR LF. Records are split on CR LF, so no line end is
# trimmed by hand; a caller header takes the next line's name.
BEGIN { RS = "\r\n"; ORS = "\r\n"; name = "" }
{
  sub(/^[ \t]+/, ""); sub(/ +$/, "")
  if (take) { i = index($0, " called"); name = i ? substr($0, 1, i) : ""; take = 0; next }
  if (index($0, "CALLER")) { take = 1; next }
  if (index($0, "Uploaded") || index($0, "Downloaded")) {
    i = index($0, " at"); print name " " (i ? substr($0, 1, i) : "")
  }
}
