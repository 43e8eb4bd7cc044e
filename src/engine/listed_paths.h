#pragma once
// The text of a box that names paths: its heading, then at most 20 paths a
// line, then "and N more" for the rest, so that a box of thousands stays on
// the screen.

#include <string>
#include <vector>

namespace kw {

std::string ListedPaths(std::string heading, const std::vector<std::string>& lines);

}  // namespace kw
