#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// `text` (UTF-8) with every letter upper-cased by its simple Unicode mapping:
// a name or a pack path as Windows compares names, without regard to letter
// case in any script ("ＭｙＵＩ" and "ｍｙｕｉ", "Café" and "CAFÉ" are one
// name). Only for comparing: the result is never written anywhere. Bytes
// that are not UTF-8 are kept as they are.
std::string folded(std::string_view text);

// Whether two of `texts` (UTF-8) are one name to Windows (folded alike).
bool someFoldAlike(const std::vector<std::string_view>& texts);

} // namespace tarnwick
