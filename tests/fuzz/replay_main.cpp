// Runs the fuzz target over files: each argument is a file, or a folder whose
// files (and those of its subfolders) are each one input, and so is every
// prefix of each .kel file. With --mutate N (and --seed S), each .kel file
// is also damaged N times at random (bytes changed, flipped, inserted,
// removed, the file cut): a blind fuzzer for builds where libFuzzer cannot
// instrument the code (the core needs GCC). Exits 1 when an argument cannot
// be read; a finding aborts inside the target.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static unsigned long g_mutations = 0;
static uint32_t g_seed = 1;

static uint32_t next_random(uint32_t n) {
    g_seed = g_seed * 1664525u + 1013904223u;
    return (g_seed >> 8) % n;
}

// One to four random edits of bytes.
static void mutate(std::vector<uint8_t> *f) {
    for (uint32_t k = 0, n = 1 + next_random(4); k < n && !f->empty(); k++) {
        size_t at = next_random((uint32_t)f->size());
        switch (next_random(5)) {
            case 0: (*f)[at] = (uint8_t)next_random(256); break;
            case 1: (*f)[at] ^= (uint8_t)(1u << next_random(8)); break;
            case 2: f->insert(f->begin() + (long)at, (uint8_t)next_random(256)); break;
            case 3: f->erase(f->begin() + (long)at); break;
            default: f->resize(at); break;
        }
    }
}

static bool run_file(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    std::vector<uint8_t> bytes;
    for (int c; (c = fgetc(f)) != EOF;) {
        bytes.push_back((uint8_t)c);
    }
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    // Every prefix of a .kel file too: a short file is the commonest fault.
    bool is_kel = path.size() > 4 && path.compare(path.size() - 4, 4, ".kel") == 0;
    for (size_t n = 0; is_kel && n < bytes.size(); n++) {
        LLVMFuzzerTestOneInput(bytes.data(), n);
    }
    // One buffer for every mutant (copying reuses its storage), so a long run
    // under a sanitizer does not fill its quarantine with freed copies.
    std::vector<uint8_t> damaged;
    for (unsigned long m = 0; is_kel && m < g_mutations; m++) {
        damaged = bytes;
        mutate(&damaged);
        LLVMFuzzerTestOneInput(damaged.data(), damaged.size());
    }
    return true;
}

// Runs path, or everything below it when it is a folder; counts the inputs.
static bool run_path(const std::string &path, size_t *inputs) {
    DIR *d = opendir(path.c_str());
    if (d == nullptr) {
        if (!run_file(path)) {
            return false;
        }
        ++*inputs;
        return true;
    }
    bool ok = true;
    for (struct dirent *e; (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] != '.') {
            ok = run_path(path + "/" + e->d_name, inputs) && ok;
        }
    }
    closedir(d);
    return ok;
}

int main(int argc, char **argv) {
    size_t inputs = 0;
    for (int i = 1; i < argc; i++) {
        if ((strcmp(argv[i], "--mutate") == 0 || strcmp(argv[i], "--seed") == 0) && i + 1 < argc) {
            unsigned long v = strtoul(argv[i + 1], nullptr, 10);
            if (argv[i][2] == 'm') {
                g_mutations = v;
            } else {
                g_seed = (uint32_t)v;
            }
            i++;
            continue;
        }
        if (!run_path(argv[i], &inputs)) {
            fprintf(stderr, "replay: cannot read %s\n", argv[i]);
            return 1;
        }
    }
    printf("replayed %zu inputs and their prefixes\n", inputs);
    return 0;
}
