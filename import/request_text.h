// Texts the import utility derives from one request record.
#pragma once

#include <string>
#include <string_view>

// The caller's name as notices and progress lines show it: the trimmed
// F_USER in lower case, then its first character and every character after
// a blank in upper case (ASCII letters only); a trailing line feed dropped.
// "JOHN Q. PUBLIC" gives "John Q. Public".
std::string display_name(std::string_view f_user);

// The FILES.BBS listing line of an arrived file: F_DESC left-aligned,
// padded with blanks or cut to exactly 79 bytes, and the host's line end.
std::string files_bbs_line(std::string_view f_desc);
