# The lean peer's listing: the sorted records of KBD grouped by caller under a row of stars, each
# transfer's file name without its folders, each line ended by CR LF.
BEGIN { RS = "\r\n"; ORS = "\r\n"; print "          Kingbird Upload and Download Lister   "; last = "" ; first = 1}
{
  f = $0; sub(/ +$/, "", f); sub(/^ +/, "", f)
  d = index(f, "Downloaded"); u = index(f, "Uploaded")
  if (!d && !u) next
  if (d && (!u || d < u)) { p = d; kw = "Downloaded"; pre = "              Downloaded " } else { p = u; kw = "Uploaded"; pre = "                Uploaded " }
  n = substr(f, 1, p - 3 > 0 ? p - 3 : 0); sub(/ +$/, "", n); sub(/^ +/, "", n)
  fn = substr(f, p + length(kw) + 1)
  sub(/.*\\/, "", fn)
  if (first || n != last) { s = ""; for (i = 0; i < 80; i++) s = s "*"; print s; print n; last = n; first = 0 }
  print pre fn
}
