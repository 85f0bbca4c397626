/*
 * Lists what lies below a directory by recursion, sorting each directory's entries by name and
 * filing their paths by kind into one shared file_tree.
 */
#include "file_tree.h"

#include <algorithm>

#include "platform.h"

namespace tavrinel::tool {

namespace {

void walk(const std::string &dir, file_tree &tree) {
    std::vector<directory_entry> entries = read_directory(dir);
    std::sort(entries.begin(), entries.end(),
              [](const directory_entry &a, const directory_entry &b) { return a.name < b.name; });
    // A slash is added only where dir lacks one: "src" gives "src/a.c", and "/" gives "/a.c"
    // rather than "//a.c".
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    for (const directory_entry &e : entries) {
        std::string path = prefix + e.name;
        switch (e.type) {
        case directory_entry::kind::directory:
            // The subdirectory's files are added before the names that sort after it: a, b/x, c.
            walk(path, tree);
            break;
        case directory_entry::kind::regular:
            tree.files.push_back(std::move(path));
            break;
        case directory_entry::kind::link:
            tree.links.push_back(std::move(path));
            break;
        case directory_entry::kind::other:
            tree.others.push_back(std::move(path));
            break;
        }
    }
}

} // namespace

file_tree files_under(const std::string &dir) {
    file_tree tree;
    walk(dir, tree);
    return tree;
}

} // namespace tavrinel::tool
