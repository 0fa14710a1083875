// Reading the Python test scripts of tests/py/<area> from C++ tests that run
// them in-process (the same scripts the virtual board runs with `tarvik run`).
#pragma once

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The whole file, or "" when it cannot be read.
inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The names (without ".py") of the scripts in dir, sorted.
inline std::vector<std::string> script_names(const char *dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 3 && n.compare(n.size() - 3, 3, ".py") == 0) {
                names.push_back(n.substr(0, n.size() - 3));
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}
