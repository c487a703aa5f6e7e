// wimfixture: the WIM of the guest's WIM scenario, and the host's check of the
// set of parts the program wrote, both through wimlib.
//
//   wimfixture make TREE WIM MANIFEST BYTES
//       writes three editions of an installation image's shape under TREE
//       (TREE/1, TREE/2, TREE/3) and captures them into WIM as LZX with an
//       integrity table, as installation images are made:
//       - system files of text, some over one 32 KiB chunk (their blobs have
//         chunk tables), the same in every edition, a quarter of them also
//         under WinSxS as hard links;
//       - files that do not compress (a fixed pseudo-random stream), from
//         under one chunk to 8 MB, the same in every edition, which wimlib
//         stores uncompressed;
//       - BYTES in large files whose chunks barely compress (each chunk a run
//         of zeros and pseudo-random data): wimlib stores them compressed, so
//         that they are most of the WIM and cheap to make (LZX at its fastest
//         level finds nothing to do in them), and its split copies them as
//         they are; in the first edition, the first of them in all three;
//       - files of each edition's own.
//       Writes MANIFEST: per edition, one line per file of its tree,
//       "EDITION path size xxh3 link" (link: the first path of the file's
//       group of hard links, or -).
//   wimfixture check FIRST_PART MANIFEST WORK
//       opens the set whose first part is FIRST_PART with the other parts of
//       its folder (NAME*.swm) referenced, has wimlib verify every part's
//       data against its hashes, then applies each edition into WORK/apply
//       and compares its files with MANIFEST
//
// Exits 0 on success; prints why and exits 1 otherwise.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <wimlib.h>
#include <xxhash.h>

namespace fs = std::filesystem;

namespace {

constexpr int Editions = 3;
// wimlib tells a blob it copies as it is once it is copied: files of 32 MiB
// keep its progress moving on the emulated CPU.
constexpr std::uint64_t BulkFileBytes = std::uint64_t(32) << 20;
constexpr std::size_t Chunk = 32768;
// Of each chunk of the bulk files: enough for LZX to store it compressed.
constexpr std::size_t ZeroRun = 1024;
constexpr int SystemFiles = 400;
// Files that do not compress: under a chunk, one chunk, just over, and more.
constexpr std::uint64_t RawSizes[] = {900, 20000, 32768, 40000, 300000, 2000000, 8000000};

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
    void Fill(char* data, std::size_t size)
    {
        for (std::size_t at = 0; at < size; at += 8) {
            const std::uint64_t word = Next();
            std::memcpy(data + at, &word, std::min<std::size_t>(8, size - at));
        }
    }
};

std::ofstream Create(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    if (!out)
        Fail("cannot write " + path.string());
    return out;
}

void WriteText(const fs::path& path, std::size_t size, const std::string& seed)
{
    std::string text;
    for (int line = 0; text.size() < size; ++line)
        text += "entry " + seed + ":" + std::to_string(line) + " = value\n";
    text.resize(size);
    Create(path) << text;
}

// Size bytes of Random's stream; with Zeros, each chunk starts with a run of
// zeros.
void WriteRandom(const fs::path& path, std::uint64_t size, Random& random, bool zeros)
{
    std::ofstream out = Create(path);
    std::vector<char> chunk(Chunk);
    while (size > 0) {
        random.Fill(chunk.data(), chunk.size());
        if (zeros)
            std::memset(chunk.data(), 0, ZeroRun);
        const std::uint64_t count = std::min<std::uint64_t>(size, chunk.size());
        out.write(chunk.data(), std::streamsize(count));
        size -= count;
    }
    if (!out.flush())
        Fail("cannot write " + path.string());
}

void WriteEditions(const fs::path& tree, std::uint64_t bytes)
{
    for (int edition = 1; edition <= Editions; ++edition) {
        const fs::path root = tree / std::to_string(edition);
        for (int i = 0; i < SystemFiles; ++i) {
            const std::string name = "lib" + std::to_string(i) + ".dll";
            const fs::path system = root / "Windows/System32" / name;
            // One file differs between the editions.
            WriteText(system, 2000 + std::size_t(i % 50) * 2000,
                i == 0 ? "edition" + std::to_string(edition) : std::to_string(i));
            if (i % 4 == 0) {
                fs::create_directories(root / "Windows/WinSxS");
                fs::create_hard_link(system, root / "Windows/WinSxS" / name);
            }
        }
        Random raw;
        for (const std::uint64_t size : RawSizes)
            WriteRandom(root / "Windows/Fonts" / ("font" + std::to_string(size) + ".ttf"), size, raw, false);
        WriteText(root / ("Edition" + std::to_string(edition)) / "license.rtf", 3000,
            "license" + std::to_string(edition));
        Random bulk;
        std::uint64_t left = bytes;
        for (int i = 0; left > 0 && (edition == 1 || i == 0); ++i) {
            const std::uint64_t size = std::min(left, BulkFileBytes - std::uint64_t(i) * 7 * 4096);
            WriteRandom(
                root / "Program Files/Data" / ("blob" + std::to_string(i) + ".bin"), size, bulk, true);
            left -= size;
        }
    }
}

std::string Hash(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    std::vector<char> buffer(std::size_t(4) << 20);
    while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
        XXH3_64bits_update(state, buffer.data(), std::size_t(in.gcount()));
    const XXH64_hash_t value = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(value));
    return hex;
}

// "EDITION path size xxh3 link" for every file under Root, sorted by path.
std::string Listing(const fs::path& root, int edition)
{
    std::vector<std::pair<std::string, struct stat>> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        struct stat info { };
        if (::lstat(entry.path().c_str(), &info) != 0)
            Fail("cannot read " + entry.path().string());
        files.emplace_back(fs::relative(entry.path(), root).string(), info);
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::map<std::pair<dev_t, ino_t>, std::string> groups;
    std::string text;
    for (const auto& [path, info] : files) {
        std::string link = "-";
        if (info.st_nlink > 1)
            link = groups.try_emplace({info.st_dev, info.st_ino}, path).first->second;
        text += std::to_string(edition) + " " + path + " " + std::to_string(info.st_size) + " "
            + Hash(root / path) + " " + link + "\n";
    }
    return text;
}

int CountBlob(const wimlib_resource_entry* resource, void* context)
{
    auto* counts = static_cast<std::uint64_t*>(context);
    if (!resource->is_metadata) {
        ++counts[resource->is_compressed];
        counts[2 + resource->is_compressed] += resource->compressed_size;
    }
    return 0;
}

int Make(
    const std::string& tree, const std::string& wimPath, const std::string& manifest, std::uint64_t bytes)
{
    WriteEditions(tree, bytes);
    std::string listing;
    for (int edition = 1; edition <= Editions; ++edition)
        listing += Listing(fs::path(tree) / std::to_string(edition), edition);
    Check(wimlib_set_default_compression_level(WIMLIB_COMPRESSION_TYPE_LZX, 1), "cannot set the level");
    WIMStruct* made = nullptr;
    Check(wimlib_create_new_wim(WIMLIB_COMPRESSION_TYPE_LZX, &made), "cannot make a WIM");
    const Wim wim(made);
    for (int edition = 1; edition <= Editions; ++edition) {
        const std::string root = tree + "/" + std::to_string(edition);
        Check(wimlib_add_image(
                  wim.get(), root.c_str(), ("Edition " + std::to_string(edition)).c_str(), nullptr, 0),
            "cannot capture " + root);
    }
    Check(wimlib_write(wim.get(), wimPath.c_str(), WIMLIB_ALL_IMAGES, WIMLIB_WRITE_FLAG_CHECK_INTEGRITY, 0),
        "cannot write " + wimPath);
    std::ofstream(manifest) << listing;

    WIMStruct* opened = nullptr;
    Check(wimlib_open_wim(wimPath.c_str(), 0, &opened), "cannot open " + wimPath);
    const Wim written(opened);
    std::uint64_t counts[4] = {};
    Check(wimlib_iterate_lookup_table(written.get(), 0, CountBlob, counts), "cannot list the blobs");
    std::cout << wimPath << ": " << counts[1] << " blobs compressed (" << counts[3] << " bytes), "
              << counts[0] << " uncompressed (" << counts[2] << " bytes)\n";
    if (counts[0] != std::size(RawSizes))
        Fail("the files that do not compress are not all stored uncompressed");
    return 0;
}

int CheckSet(const std::string& firstPart, const std::string& manifest, const std::string& work)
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
    if (info.image_count != Editions)
        Fail("the set has " + std::to_string(info.image_count) + " editions");
    std::string listing;
    const fs::path apply = fs::path(work) / "apply";
    for (int edition = 1; edition <= Editions; ++edition) {
        fs::remove_all(apply);
        Check(wimlib_extract_image(wim.get(), edition, apply.c_str(), 0),
            "cannot apply edition " + std::to_string(edition));
        listing += Listing(apply, edition);
    }
    fs::remove_all(apply);
    std::ifstream in(manifest);
    std::stringstream expected;
    expected << in.rdbuf();
    if (listing != expected.str())
        Fail("the editions applied from the set differ from " + manifest);
    std::cout << "set of " << info.total_parts << " parts verified, " << Editions
              << " editions applied as their sources\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "make")
        return Make(args[1], args[2], args[3], std::stoull(args[4]));
    if (args.size() == 4 && args[0] == "check")
        return CheckSet(args[1], args[2], args[3]);
    std::cerr << "usage: wimfixture make TREE WIM MANIFEST BYTES | check FIRST_PART MANIFEST WORK\n";
    return 2;
}
