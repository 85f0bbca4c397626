// The walk of -r: the files below a directory.
#ifndef TAVRINEL_TOOL_FILE_TREE_H
#define TAVRINEL_TOOL_FILE_TREE_H

#include <string>
#include <vector>

namespace tavrinel::tool {

// The regular files under a directory, depth first in name order; symbolic
// links are not followed.
std::vector<std::string> files_under(const std::string &dir);

} // namespace tavrinel::tool

#endif
