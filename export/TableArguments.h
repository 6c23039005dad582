// The tables an export or a command names: a table argument is a definition file, or a directory that
// stands for the definition files in it.
#pragma once

#include <string>
#include <vector>

namespace dez {

// TableArguments: the tables the arguments name, in order: a directory gives its definition files
// (extension "dbd" in any letter case, regular files only, not those of its subdirectories) sorted by
// name, ASCII case ignored; anything else is kept as given, and so is a directory without definition
// files whose own name is one (opening it fails with the reason). `anyDirectory` (optional) tells whether an
// argument was a directory. Throws Refused for a directory without definition files or one that
// cannot be listed, and for a data file given for a table.
std::vector<std::string> TableArguments(const std::vector<std::string> &arguments, bool *anyDirectory = nullptr);

// TableNameByFolder: the name --name-by-folder gives the table at `path`: the name of the folder that
// holds it, "_", and its own name (TableNameOf); its own name alone when the folder has none (/).
std::string TableNameByFolder(const std::string &path);

}  // namespace dez
