// The built plug-in as the runtime's server sees it: what it needs from the system, what it
// offers, and the driver folder around it.
#include <elf.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// needed keeps the DT_NEEDED names in the order the dynamic section lists them. exports is a set,
// so the same name seen more than once is stored once.
struct DynamicView {
    std::vector<std::string> needed;
    std::set<std::string> exports;  // defined global or weak symbols of the dynamic table
};

// A missing or unreadable file gives an empty vector. The first at() call then rejects it, because
// no ELF header fits in zero bytes.
std::vector<char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T>
const T* at(const std::vector<char>& file, std::uint64_t offset, std::uint64_t count = 1) {
    // offset is checked against the size before it is subtracted, so the subtraction cannot wrap.
    // Example: a 100-byte file, offset 90, one 16-byte Elf64_Dyn gives 16 > 10, which throws.
    if (offset > file.size() || count * sizeof(T) > file.size() - offset) {
        throw std::runtime_error("ELF structure outside the file");
    }
    return reinterpret_cast<const T*>(file.data() + offset);
}

// index is a byte offset into the string section that table describes. strnlen is capped at the
// bytes left in that table, so a string without a terminator ends at the table's end.
std::string stringAt(const std::vector<char>& file, const Elf64_Shdr& table, std::uint64_t index) {
    if (index >= table.sh_size) {
        throw std::runtime_error("string outside its table");
    }
    const char* start = file.data() + table.sh_offset + index;
    return std::string(start, strnlen(start, table.sh_size - index));
}

// Walks every section header. For the dynamic array and the dynamic symbol table, sh_link names
// the string section that their name offsets point into.
DynamicView readDynamic(const std::string& path) {
    const std::vector<char> file = readAll(path);
    const auto* header = at<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64) {
        throw std::runtime_error("not a 64-bit ELF file");
    }
    const auto* sections = at<Elf64_Shdr>(file, header->e_shoff, header->e_shnum);
    DynamicView view;
    for (int i = 0; i < header->e_shnum; ++i) {
        const Elf64_Shdr& section = sections[i];
        // A link beyond the header count would index past the section array, so such sections are
        // skipped before strings is taken.
        if (section.sh_link >= header->e_shnum) {
            continue;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNAMIC) {
            const std::uint64_t n = section.sh_size / sizeof(Elf64_Dyn);
            const auto* entries = at<Elf64_Dyn>(file, section.sh_offset, n);
            // DT_NULL ends the dynamic array, so any padding entries after it in the section are
            // not read.
            for (std::uint64_t e = 0; e < n && entries[e].d_tag != DT_NULL; ++e) {
                if (entries[e].d_tag == DT_NEEDED) {
                    view.needed.push_back(stringAt(file, strings, entries[e].d_un.d_val));
                }
            }
        } else if (section.sh_type == SHT_DYNSYM) {
            const std::uint64_t n = section.sh_size / sizeof(Elf64_Sym);
            const auto* symbols = at<Elf64_Sym>(file, section.sh_offset, n);
            for (std::uint64_t s = 0; s < n; ++s) {
                const int binding = ELF64_ST_BIND(symbols[s].st_info);
                // Imports are undefined (SHN_UNDEF) and are left out, and so is the null symbol at
                // index 0. Local symbols are excluded by their binding.
                if (symbols[s].st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK)) {
                    view.exports.insert(stringAt(file, strings, symbols[s].st_name));
                }
            }
        }
    }
    return view;
}

// The exact names are allowed in every build. rfind(prefix, 0) == 0 is a prefix test, so a
// sanitizer runtime passes whatever its version suffix is.
bool allowedDependency(const std::string& name) {
    // The C library's family: present in every runtime container.
    static const std::set<std::string> system = {"libc.so.6",    "libm.so.6",  "libdl.so.2",
                                                 "libpthread.so.0", "librt.so.1", "ld-linux-x86-64.so.2"};
    if (system.count(name) != 0) {
        return true;
    }
#if SORBEL_SANITIZED
    // A sanitizer build cannot do without the sanitizer runtimes, and they need the shared C++ runtime.
    static const std::set<std::string> sanitizer = {"libstdc++.so.6", "libgcc_s.so.1"};
    return sanitizer.count(name) != 0 || name.rfind("libasan.so.", 0) == 0 || name.rfind("libubsan.so.", 0) == 0;
#else
    return false;
#endif
}

TEST(DriverLibrary, NeedsNothingBeyondTheCLibraryFamily) {
    const DynamicView view = readDynamic(SORBEL_DRIVER_LIBRARY);
    // Checked first so that the loop below cannot pass on an empty list, which a file with no
    // dynamic section would give.
    ASSERT_FALSE(view.needed.empty()) << "no dynamic section read from " << SORBEL_DRIVER_LIBRARY;
    ASSERT_THAT(view.needed, ::testing::Contains("libc.so.6"));
    for (const std::string& name : view.needed) {
        EXPECT_TRUE(allowedDependency(name)) << "unexpected dependency " << name;
    }
}

TEST(DriverLibrary, ExportsTheFactoryAndNothingElse) {
    const DynamicView view = readDynamic(SORBEL_DRIVER_LIBRARY);
    // This is exact set equality, so an extra exported name fails just as a missing factory does.
    EXPECT_EQ(view.exports, (std::set<std::string>{"HmdDriverFactory"}));
}

// The runtime merges a driver's default settings into its own, so reading a key of ours never
// depends on the "unset" error.
TEST(DriverLibrary, FolderCarriesDefaultSettingsForEveryKeyTheDriverReads) {
    // Three parent steps lead from the library to the driver folder. For example, D/bin/x/lib.so
    // gives D.
    const fs::path folder = fs::path(SORBEL_DRIVER_LIBRARY).parent_path().parent_path().parent_path();
    std::ifstream in(folder / "resources" / "settings" / "default.vrsettings");
    ASSERT_TRUE(in) << "no default.vrsettings in " << folder;
    const nlohmann::json settings = nlohmann::json::parse(in);
    // The whole document is compared, so an added key or a changed default also fails.
    EXPECT_EQ(settings, nlohmann::json::parse(R"({"driver_sorbel": {"enable": true, "autoLaunchApp": true,
                                                  "appPath": "", "appArgs": ""}})"));
}

}  // namespace
