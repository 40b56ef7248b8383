// flags: the "--name value" words of the benchmark programs, each value read into its variable.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

struct BenchFlag {
    const char *name;
    void (*read)(const char *text, void *value);
    void *value;
};

inline BenchFlag benchFlag(const char *name, std::string *value) {
    return { name, [](const char *text, void *v) { *(std::string *)v = text; }, value };
}
inline BenchFlag benchFlag(const char *name, const char **value) {
    return { name, [](const char *text, void *v) { *(const char **)v = text; }, value };
}
inline BenchFlag benchFlag(const char *name, long *value) {
    return { name, [](const char *text, void *v) { *(long *)v = atol(text); }, value };
}
inline BenchFlag benchFlag(const char *name, unsigned *value) {
    return { name, [](const char *text, void *v) { *(unsigned *)v = (unsigned)strtoul(text, nullptr, 10); },
             value };
}
inline BenchFlag benchFlag(const char *name, double *value) {
    return { name, [](const char *text, void *v) { *(double *)v = atof(text); }, value };
}

// Reads the words after the program's name, a flag and its value at a time; false on a word that
// names no flag, or a flag without its value.
inline bool benchReadFlags(int argc, char **argv, std::initializer_list<BenchFlag> flags) {
    for (int i = 1; i < argc; i += 2) {
        const BenchFlag *flag = nullptr;
        for (const BenchFlag &f : flags)
            if (strcmp(argv[i], f.name) == 0) flag = &f;
        if (flag == nullptr || i + 1 >= argc) return false;
        flag->read(argv[i + 1], flag->value);
    }
    return true;
}
