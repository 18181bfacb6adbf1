# The same conversion as tambril, for comparison: every row's first column
# as an enumerator, a dummy for an empty one, CR LF line ends.
BEGIN { RS = "[\r\n]+"; FS = "\t"; ORS = "\r\n"; print "enum {"; dummy = 0 }
{
  if ($1 == "") print "  TEXTSTR_DUMMY" dummy++ ","
  else print "  TEXTSTR_" $1 ","
}
END { print "  TEXTSTR_MAX"; print "};" }
