// The PE walker against an independent reader. Over every PE file that Wine
// ships, what the walker finds (the libraries imported from, the names of
// each walked name table, whether FindWindowA is imported by name) must be
// what pefile found when the build ran tests/native/pe_reference.py; each
// file also through the loader's placement (pe_load.h), which must give the
// same. Over the unit tests' hand-made images, the answer each was made for.
// Over the inputs the fuzzer once broke the walker with, what the fuzzer
// checks: nothing found in the file that the image does not bear out.
//   pe_differential REFERENCE [PAST...]   compare; one line per difference
//   pe_differential --seeds DIR           write the hand-made images into DIR
#include "pe_findings.h"
#include "pe_load.h"
#include "tests/unit/pe_image.h"
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <fstream>
#include <sstream>

static const uint32_t LoadLimit = 256u << 20;

struct Reference {
    std::string path, kind;
    bool directory = false;  // the image has an import directory
    bool warned = false;
    std::vector<std::string> libraries;
    std::vector<bool> nameTable;  // per library: its name-table offset is not zero
    std::vector<std::vector<std::string>> names;
};

static std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) fields.push_back(f);
    return fields;
}

static std::vector<Reference> ReadReference(const char* path)
{
    std::vector<Reference> all;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f = Split(line);
        if (f.empty()) continue;
        if (f[0] == "F" && f.size() >= 4) {
            all.emplace_back();
            all.back().path = f[1];
            all.back().kind = f[2];
            all.back().directory = f[3] != "0";
            all.back().warned = f.size() > 4;
        } else if (f[0] == "L" && f.size() == 3 && !all.empty()) {
            all.back().libraries.push_back(f[1]);
            all.back().nameTable.push_back(f[2] == "1");
            all.back().names.emplace_back();
        } else if (f[0] == "N" && !all.empty() && !all.back().names.empty()) {
            all.back().names.back().push_back(f.size() > 1 ? f[1] : "");
        }
    }
    return all;
}

static std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        fseek(f, 0, SEEK_END);
        bytes.resize((size_t)ftell(f));
        fseek(f, 0, SEEK_SET);
        if (fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
        fclose(f);
    }
    return bytes;
}

static std::string Join(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

static int differences = 0;

static void Differ(const std::string& path, const std::string& what)
{
    ++differences;
    printf("DIFFERENT %s: %s\n", path.c_str(), what.c_str());
}

// The same findings from the file and from the image the loader would make of it.
static bool FindBothWays(const std::string& label, const std::vector<uint8_t>& file, PeFindings* found)
{
    ImageView view;
    if (!OpenImageBuffer(&view, file.data(), (uint32_t)file.size(), ImageForm::File)) return false;
    *found = FindImports(&view);
    LoadedImage image;
    if (!LoadImage(file.data(), file.size(), LoadLimit, &image)) {
        Differ(label, "the loader's placement refuses it");
        return true;
    }
    ImageView mapped;
    if (!OpenImageView(&mapped, image.memory.data(), (uint32_t)image.memory.size(), ImageForm::Mapped,
                       LoadedReadable, &image))
        Differ(label, "opens as a file, not as an image");
    else if (!(FindImports(&mapped) == *found))
        Differ(label, "the image gives other findings than the file");
    return true;
}

// A past finding of the fuzzer, checked as the fuzzer checks each input.
static void CheckPastFinding(const char* path)
{
    std::vector<uint8_t> file = ReadFile(path);
    ImageView view, mapped;
    LoadedImage image;
    if (!OpenImageBuffer(&view, file.data(), (uint32_t)file.size(), ImageForm::File))
        return Differ(path, "does not open");
    if (!LoadImage(file.data(), file.size(), LoadLimit, &image))
        return Differ(path, "the loader's placement refuses it");
    if (!OpenImageView(&mapped, image.memory.data(), (uint32_t)image.memory.size(), ImageForm::Mapped, LoadedReadable,
                       &image))
        return Differ(path, "opens as a file, not as an image");
    if (const char* what = FileClaimNotInImage(FindImports(&view), FindImports(&mapped))) Differ(path, what);
}

static int CompareWithReference(const char* referencePath, char** past, int pastCount)
{
    std::vector<Reference> all = ReadReference(referencePath);
    int pe32 = 0, others = 0, warned = 0, names = 0, tables = 0;
    std::vector<std::string> findWindow;
    for (const Reference& r : all) {
        std::vector<uint8_t> file = ReadFile(r.path);
        PeFindings found;
        bool opened = FindBothWays(r.path, file, &found);
        if (opened != (r.kind == "pe32")) {
            Differ(r.path, "pefile says " + r.kind + (opened ? ", the walker opens it" : ", the walker does not"));
            continue;
        }
        if (!opened) {
            ++others;
            continue;
        }
        ++pe32;
        if (r.warned) {
            ++warned;
            continue;
        }
        if (!found.librariesRead || found.libraries != r.libraries)
            Differ(r.path, "libraries " + Join(found.libraries) + " / pefile " + Join(r.libraries));
        // The walk ends at the first descriptor without a name table; pefile
        // reads that one's address table instead.
        std::vector<std::vector<std::string>> expected;
        for (size_t i = 0; i < r.names.size() && r.nameTable[i]; ++i) expected.push_back(r.names[i]);
        if (found.walk != 1 && !expected.empty()) Differ(r.path, "the walk ended broken");
        if (found.names != expected) {
            for (size_t i = 0; i < std::max(found.names.size(), expected.size()); ++i) {
                std::string a = i < found.names.size() ? Join(found.names[i]) : "(none)";
                std::string b = i < expected.size() ? Join(expected[i]) : "(none)";
                if (a != b) Differ(r.path, "table " + std::to_string(i) + ": " + a + " / pefile " + b);
            }
        }
        bool imports = false;
        for (const auto& table : expected) {
            ++tables;
            for (const std::string& n : table) {
                ++names;
                imports |= !strcasecmp(n.c_str(), "FindWindowA");
            }
        }
        if (imports) findWindow.push_back(r.path.substr(r.path.rfind('/') + 1));
        // Without an import directory the walk has nothing to stand on: -1.
        int answer = !r.directory ? -1 : imports ? 1 : 0;
        if (found.findWindow != answer)
            Differ(r.path, "FindWindowA " + std::to_string(found.findWindow) + " / pefile " + std::to_string(answer));
    }
    for (const HandMadeImage& h : HandMadeImages()) {
        PeFindings found;
        if (!FindBothWays(h.name, PeImageBytes(h.layout, 0x10000000), &found)) Differ(h.name, "does not open");
        else if ((found.findWindow < 0 ? -1 : found.findWindow) != h.walk)
            Differ(h.name, "FindWindowA " + std::to_string(found.findWindow) + ", made for " + std::to_string(h.walk));
    }
    for (int i = 0; i < pastCount; ++i) CheckPastFinding(past[i]);
    printf("files: %zu; 32-bit PE compared with pefile: %d (%d name tables, %d entries), skipped for pefile errors: "
           "%d; not 32-bit PE on both sides: %d; hand-made images: %zu; past findings: %d\n",
           all.size(), pe32 - warned, tables, names, warned, others, HandMadeImages().size(), pastCount);
    printf("FindWindowA by name in: %s\n", Join(findWindow).c_str());
    printf("differences: %d\n", differences);
    return all.empty() || differences ? 1 : 0;
}

int main(int argc, char** argv)
{
    if (argc == 3 && !strcmp(argv[1], "--seeds")) {
        for (const HandMadeImage& h : HandMadeImages()) {
            std::vector<uint8_t> bytes = PeImageBytes(h.layout, 0x10000000);
            std::ofstream(std::string(argv[2]) + "/handmade_" + h.name, std::ios::binary)
                .write((const char*)bytes.data(), (std::streamsize)bytes.size());
        }
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-')
        return fprintf(stderr, "usage: pe_differential REFERENCE [PAST...] | --seeds DIR\n"), 2;
    return CompareWithReference(argv[1], argv + 2, argc - 2);
}
