#include "file_tree.h"

#include <algorithm>

#include "platform.h"

namespace tavrinel::tool {

std::vector<std::string> files_under(const std::string &dir) {
    std::vector<directory_entry> entries = read_directory(dir);
    std::sort(entries.begin(), entries.end(),
              [](const directory_entry &a, const directory_entry &b) { return a.name < b.name; });
    const std::string prefix = dir.ends_with('/') ? dir : dir + "/";
    std::vector<std::string> files;
    for (const directory_entry &e : entries) {
        const std::string path = prefix + e.name;
        if (e.type == directory_entry::kind::directory) {
            std::vector<std::string> sub = files_under(path);
            files.insert(files.end(), sub.begin(), sub.end());
        } else if (e.type == directory_entry::kind::regular) {
            files.push_back(path);
        }
    }
    return files;
}

} // namespace tavrinel::tool
