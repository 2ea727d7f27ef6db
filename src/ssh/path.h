// Lexical path helpers of the SSH configuration reader. Paths are texts with
// `/` separators; nothing here touches the file system.
#pragma once

#include <string>
#include <string_view>

namespace tolm::ssh {

// The shortest equivalent path: no empty, `.` or resolvable `..` elements and
// no trailing `/`. An empty path gives ".".
std::string cleanPath(std::string_view p);
// `a` and `b` joined with one `/` and cleaned; an empty part is left out, and
// two empty parts give an empty path.
std::string joinPath(std::string_view a, std::string_view b);
// True for a path that names its place without a base folder: one that
// starts with a separator, and on Windows also one with a drive ("C:\\", "C:/").
bool isAbsolutePath(std::string_view p);

}  // namespace tolm::ssh
