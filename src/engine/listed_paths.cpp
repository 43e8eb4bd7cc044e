/*
 * Appends the first twenty paths to the heading, one per line, then counts the rest.
 */
#include "engine/listed_paths.h"

namespace kw {

namespace {

constexpr std::size_t kMostPathsListed = 20;

}  // namespace

std::string ListedPaths(std::string heading, const std::vector<std::string>& lines) {
  for (std::size_t i = 0; i < lines.size() && i < kMostPathsListed; ++i) heading += "\n" + lines[i];
  // With 25 paths, 20 are listed and the last line reads "and 5 more".
  if (lines.size() > kMostPathsListed)
    heading += "\nand " + std::to_string(lines.size() - kMostPathsListed) + " more";
  return heading;
}

}  // namespace kw
