// floors: reads the floor table of docs/architecture.md and checks every include of the engine's
// files against it: in src/, and in web/ and win/, whose files stand in for modules there.
// Prints one line a fault and fails when there is any.
//
//   floors SOURCE_DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

int numFaults = 0;

// Every check reports through here and goes on, so one run lists all the faults; main turns the
// count into the exit status.
void fault(const std::string &line) {
    std::printf("%s\n", line.c_str());
    numFaults++;
}

// The words in backticks of a piece of text.
std::vector<std::string> quoted(const std::string &text) {
    std::vector<std::string> out;
    // The pattern is static because a regex iterator keeps a pointer to its regex, which must
    // outlive the loop.
    static const std::regex word("`([^`]+)`");
    for (std::sregex_iterator i(text.begin(), text.end(), word), end; i != end; ++i) out.push_back((*i)[1]);
    return out;
}

// What readFloors takes from the page. A module in sideways or libraryModules may lack an entry in
// floorOf, as the lists are read apart from the table; main checks libraryModules and moduleOfPath
// for that.
struct Floors {
    std::map<std::string, int> floorOf;                     // module -> floor
    // The pairs have a direction: { a, b } lets a include b, not b include a.
    std::set<std::pair<std::string, std::string>> sideways; // same-floor includes allowed
    std::vector<std::string> libraries;                     // include prefixes kept to a few modules
    std::set<std::string> libraryModules;
    std::map<std::string, std::string> moduleOfPath; // files named otherwise than their module
};

// Reads the page line by line, trying four patterns in turn; the first that fits takes the line,
// and other lines are passed over. A page that cannot be opened gives one fault and empty tables.
Floors readFloors(const fs::path &page) {
    Floors f;
    std::ifstream in(page);
    if (!in) {
        fault(page.string() + ": cannot be read");
        return f;
    }
    // The first cell must be a number, which keeps the table's heading and its ruler out. A row "|
    // 2 | `a`, `b` |" puts both a and b on floor 2.
    static const std::regex row(R"(^\|\s*([0-9]+)\s*\|([^|]*)\|)");
    static const std::regex sideways(R"(^- `(\w+)` includes `(\w+)`\s*$)");
    static const std::regex libraries(R"(^- (.*): only in (.*)$)");
    // The first quoted word after the colon must hold a slash, which tells a list of paths from
    // other list items that begin with a quoted word.
    static const std::regex paths(R"(^- `(\w+)`: (`[^`]+/[^`]+`.*)$)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, row)) {
            for (const std::string &module : quoted(m[2])) {
                // The fault does not stop the reading: the later row wins, so the checks that
                // follow have one floor to go by.
                if (f.floorOf.count(module)) fault(page.string() + ": " + module + " stands on two floors");
                f.floorOf[module] = std::stoi(m[1]);
            }
        } else if (std::regex_match(line, m, sideways)) {
            f.sideways.insert({ m[1], m[2] });
        } else if (std::regex_match(line, m, libraries)) {
            for (const std::string &prefix : quoted(m[1])) f.libraries.push_back(prefix);
            for (const std::string &module : quoted(m[2])) f.libraryModules.insert(module);
        } else if (std::regex_match(line, m, paths)) {
            for (const std::string &path : quoted(m[2])) f.moduleOfPath[path] = m[1];
        }
    }
    // Without these two checks a page whose layout had changed could match no pattern, and the
    // library rule would then pass for want of anything to compare.
    if (f.floorOf.empty()) fault(page.string() + ": no floor table");
    if (f.libraries.empty())
        fault(page.string() + ": no list of the modules that include SDL, X11 and giflib");
    return f;
}

bool isSource(const fs::path &path) {
    std::string ext = path.extension().string();
    return ext == ".cpp" || ext == ".h" || ext == ".inc";
}

struct File {
    std::string path; // from the source folder, as the page names it
    std::string module;
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floors SOURCE_DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    Floors floors = readFloors(root / "docs" / "architecture.md");

    for (const auto &[module, floor] : floors.floorOf)
        if (!fs::exists(root / "src" / (module + ".cpp")) && !fs::exists(root / "src" / (module + ".h")))
            fault("docs/architecture.md: " + module + " (floor " + std::to_string(floor) +
                  ") is not in src/");
    // A module without a floor is caught here by name, since the include checks further down look
    // floors up with operator[], which would quietly make it floor 0.
    for (const std::string &module : floors.libraryModules)
        if (!floors.floorOf.count(module)) fault("docs/architecture.md: " + module + " has no floor");
    for (const auto &[path, module] : floors.moduleOfPath) {
        if (!floors.floorOf.count(module)) fault("docs/architecture.md: " + module + " has no floor");
        if (!fs::exists(root / path)) fault("docs/architecture.md: " + path + " is not there");
    }

    // Every file of the three folders, with its module; the name an include gives for each.
    std::vector<File> files;
    // Keyed by the bare file name, because includes are compared without their folder.
    std::map<std::string, std::string> moduleOfName;
    for (const char *folder : { "src", "web", "win" }) {
        // With an error code given, a folder that cannot be opened yields an empty listing instead
        // of an exception.
        std::error_code error;
        std::set<fs::path> entries; // sorted, so that the faults come in one order
        for (const fs::directory_entry &e : fs::directory_iterator(root / folder, error))
            if (e.is_regular_file() && isSource(e.path())) entries.insert(e.path());
        for (const fs::path &p : entries) {
            std::string path = std::string(folder) + "/" + p.filename().string();
            std::string module;
            // A path listed on the page goes before the file's own name. Only a .cpp or .h file in
            // src/ can take its module from its stem, so .inc files and whatever lies in web/ or
            // win/ must be listed.
            if (floors.moduleOfPath.count(path))
                module = floors.moduleOfPath[path];
            else if (std::string(folder) == "src" && p.extension() != ".inc" &&
                     floors.floorOf.count(p.stem().string()))
                module = p.stem().string();
            else {
                fault(path + ": on no floor of docs/architecture.md");
                // The file is left out of both tables: its own includes go unread.
                continue;
            }
            files.push_back({ path, module });
            // insert keeps an entry that is already there, so when two folders hold a file of one
            // name, the one in src/, which is walked first, decides the module.
            moduleOfName.insert({ p.filename().string(), module });
        }
    }

    // The raw string needs the delimiter "re" because the pattern itself contains a parenthesis
    // followed by a quote, which would end a plain one.
    static const std::regex local(R"re(^\s*#\s*include\s*"([^"]+)")re");
    static const std::regex system(R"(^\s*#\s*include\s*<([^>]+)>)");
    std::string allowed;
    for (const std::string &module : floors.libraryModules) allowed += (allowed.empty() ? "" : ", ") + module;
    for (const File &file : files) {
        std::ifstream in(root / file.path);
        int floor = floors.floorOf[file.module];
        int lineNo = 0;
        std::smatch m;
        for (std::string line; std::getline(in, line);) {
            lineNo++;
            std::string where = file.path + ":" + std::to_string(lineNo) + ": " + file.module;
            if (std::regex_search(line, m, local)) {
                // Only the last part of the path counts: "../src/a.h" is looked up as a.h.
                std::string name = fs::path(m[1].str()).filename().string();
                if (!moduleOfName.count(name)) {
                    fault(where + " includes " + m[1].str() + ", which is on no floor");
                    continue;
                }
                const std::string &other = moduleOfName[name];
                int otherFloor = floors.floorOf[other];
                // From floor 3, an include of floor 2 passes, one of floor 4 is a fault, and one
                // of floor 3 passes only within the same module or for a pair listed in this
                // direction.
                if (other == file.module || otherFloor < floor ||
                    (otherFloor == floor && floors.sideways.count({ file.module, other })))
                    continue;
                fault(where + " (floor " + std::to_string(floor) + ") includes " + other + " (floor " +
                      std::to_string(otherFloor) + ")");
            } else if (std::regex_search(line, m, system)) {
                // Taken by value, since the brackets are cut off the copy and the list must stay
                // whole for the next line.
                for (std::string prefix : floors.libraries) {
                    // `<SDL` is any name that starts so, `<gif_lib.h>` that name alone.
                    if (!prefix.empty() && prefix.front() == '<') prefix.erase(0, 1);
                    bool isWhole = !prefix.empty() && prefix.back() == '>';
                    if (isWhole) prefix.pop_back();
                    // rfind from position 0 can match only at the start, so it is a test for a
                    // prefix: SDL fits SDL_image.h but not my/SDL.h.
                    bool matches = isWhole ? m[1].str() == prefix : m[1].str().rfind(prefix, 0) == 0;
                    if (matches && !floors.libraryModules.count(file.module))
                        fault(where + " includes <" + m[1].str() + ">, which only " + allowed + " may");
                }
            }
        }
    }

    if (numFaults > 0) {
        std::printf("floors: %d %s against the floors of docs/architecture.md\n", numFaults,
                    numFaults == 1 ? "fault" : "faults");
        // 1 stands for faults found, while a wrong call ends with 2, so a caller can tell them
        // apart.
        return 1;
    }
    std::printf("floors: the %zu files of src/, web/ and win/ keep to the floors of docs/architecture.md\n",
                files.size());
    return 0;
}
