#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// `text` (UTF-8) with every letter upper-cased by its simple Unicode mapping:
// a name or a pack path as Windows compares names, without regard to letter
// case in any script ("ＭｙＵＩ" and "ｍｙｕｉ", "Café" and "CAFÉ" are one
// name). Only for comparing: the result is never written anywhere. Bytes
// that are not UTF-8 are kept as they are.
std::string folded(std::string_view text);

} // namespace tarnwick
