// The walk of -r: the files below a directory.
#ifndef TAVRINEL_TOOL_FILE_TREE_H
#define TAVRINEL_TOOL_FILE_TREE_H

#include <string>
#include <vector>

namespace tavrinel::tool {

// What the walk found below a directory, depth first in name order: the
// regular files, and the symbolic links and other entries (devices, FIFOs)
// it passed over. Symbolic links are not followed.
struct file_tree {
    std::vector<std::string> files, links, others;
};
file_tree files_under(const std::string &dir);

} // namespace tavrinel::tool

#endif
