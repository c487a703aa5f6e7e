// wimfixture: the WIM of the guest's WIM scenario, and the host's check of the
// set of parts the program wrote, both through wimlib.
//
//   wimfixture make TREE WIM MANIFEST BYTES
//       writes a tree of incompressible files (a fixed pseudo-random stream)
//       of BYTES in all under TREE, captures it into WIM without compression,
//       and writes MANIFEST: one line per file of the image, "path size sha1"
//   wimfixture check FIRST_PART MANIFEST
//       opens the set whose first part is FIRST_PART with the other parts of
//       its folder (NAME*.swm) referenced, has wimlib verify every part's
//       data against its hashes, and compares the files with MANIFEST
//
// Exits 0 on success; prints why and exits 1 otherwise.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <wimlib.h>

namespace {

constexpr std::uint64_t FileBytes = std::uint64_t(256) << 20;

struct FreeWim {
    void operator()(WIMStruct* wim) const { wimlib_free(wim); }
};
using Wim = std::unique_ptr<WIMStruct, FreeWim>;

[[noreturn]] void Fail(const std::string& what, int code = 0)
{
    std::cerr << "wimfixture: " << what;
    if (code)
        std::cerr << ": " << wimlib_get_error_string(static_cast<wimlib_error_code>(code));
    std::cerr << "\n";
    std::exit(1);
}

void Check(int code, const std::string& what)
{
    if (code)
        Fail(what, code);
}

// xoshiro256**: fast, and its output does not compress.
struct Random {
    std::uint64_t s[4] = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull, 42};
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t Next()
    {
        const std::uint64_t result = Rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = Rotl(s[3], 45);
        return result;
    }
};

void WriteTree(const std::string& tree, std::uint64_t bytes)
{
    Random random;
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    for (int i = 0; bytes > 0; ++i) {
        const std::string folder = tree + (i % 2 ? "/Windows/System32" : "/Program Files/Data");
        if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0)
            Fail("cannot make " + folder);
        const std::string path = folder + "/blob" + std::to_string(i) + ".bin";
        std::ofstream out(path, std::ios::binary);
        std::uint64_t size = std::min(bytes, FileBytes - std::uint64_t(i) * 4096);
        bytes -= size;
        while (size > 0) {
            for (std::uint64_t& word : block)
                word = random.Next();
            const std::uint64_t count = std::min<std::uint64_t>(size, block.size() * 8);
            out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(count));
            size -= count;
        }
        if (!out.flush())
            Fail("cannot write " + path);
    }
    std::ofstream(tree + "/Windows/win.ini") << "[fonts]\n";
}

int AddLine(const wimlib_dir_entry* entry, void* context)
{
    if (entry->attributes & WIMLIB_FILE_ATTRIBUTE_DIRECTORY)
        return 0;
    auto& lines = *static_cast<std::vector<std::string>*>(context);
    std::ostringstream line;
    line << entry->full_path << ' ' << entry->streams[0].resource.uncompressed_size << ' ';
    for (const std::uint8_t byte : entry->streams[0].resource.sha1_hash) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        line << hex;
    }
    lines.push_back(line.str());
    return 0;
}

std::string Manifest(WIMStruct* wim)
{
    std::vector<std::string> lines;
    Check(wimlib_iterate_dir_tree(wim, 1, "/", WIMLIB_ITERATE_DIR_TREE_FLAG_RECURSIVE, AddLine, &lines),
        "cannot list the image");
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

int Make(
    const std::string& tree, const std::string& wimPath, const std::string& manifest, std::uint64_t bytes)
{
    WriteTree(tree, bytes);
    WIMStruct* made = nullptr;
    Check(wimlib_create_new_wim(WIMLIB_COMPRESSION_TYPE_NONE, &made), "cannot make a WIM");
    const Wim wim(made);
    Check(wimlib_add_image(wim.get(), tree.c_str(), "Fixture", nullptr, 0), "cannot capture " + tree);
    Check(wimlib_write(wim.get(), wimPath.c_str(), WIMLIB_ALL_IMAGES, 0, 0), "cannot write " + wimPath);
    std::ofstream(manifest) << Manifest(wim.get());
    return 0;
}

int CheckSet(const std::string& firstPart, const std::string& manifest)
{
    WIMStruct* opened = nullptr;
    Check(wimlib_open_wim(firstPart.c_str(), 0, &opened), "cannot open " + firstPart);
    const Wim wim(opened);
    const std::string stem = firstPart.substr(0, firstPart.size() - 4);
    const std::string glob = stem + "*.swm";
    const char* globs[] = {glob.c_str()};
    Check(wimlib_reference_resource_files(wim.get(), globs, 1, WIMLIB_REF_FLAG_GLOB_ENABLE, 0),
        "cannot reference " + glob);
    wimlib_wim_info info {};
    Check(wimlib_get_wim_info(wim.get(), &info), "cannot read the set's header");
    Check(wimlib_verify_wim(wim.get(), 0), "the set does not verify");
    std::ifstream in(manifest);
    std::stringstream expected;
    expected << in.rdbuf();
    if (Manifest(wim.get()) != expected.str())
        Fail("the set's files differ from " + manifest);
    std::cout << "set of " << info.total_parts << " parts verified, files as in the source\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "make")
        return Make(args[1], args[2], args[3], std::stoull(args[4]));
    if (args.size() == 3 && args[0] == "check")
        return CheckSet(args[1], args[2]);
    std::cerr << "usage: wimfixture make TREE WIM MANIFEST BYTES | check FIRST_PART MANIFEST\n";
    return 2;
}
