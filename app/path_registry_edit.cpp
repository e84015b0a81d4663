/*
 * Compares and edits the driver folders listed under a path registry's "external_drivers". Every
 * entry and the wanted folder pass through normalFolder, so entries that differ only by relative
 * parts, links or a trailing separator match. editExternalDrivers reads the whole file as ordered
 * JSON, rebuilds the list, and hands the new text to replaceAtomically. That function writes a
 * temporary file beside the registry, syncs it, copies the old permissions onto it and renames it
 * over the original.
 */
#include "app/path_registry_edit.h"

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/fresh_file.h"
#include "common/own_process.h"
#include "common/text_encoding.h"

namespace sorbel::app {

namespace fs = std::filesystem;

namespace {

// The folder as one spelling, for comparing: absolute, links resolved where it exists.
fs::path normalFolder(const fs::path& folder) {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists. If either step fails,
    // the purely lexical absolute form is used instead.
    fs::path out = fs::weakly_canonical(fs::absolute(folder, ec), ec);
    if (ec) out = fs::absolute(folder, ec).lexically_normal();
    // "DIR/" and "DIR" are the same folder.
    if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
    return out;
}

bool replaceAtomically(const fs::path& file, const std::string& text, std::string& error) {
    std::error_code ec;
    // Read before replacing; when the status is unknown, the new file keeps the temporary's 0600.
    const auto permissions = fs::status(file, ec).permissions();
    fs::path temp = file;
    // The process id makes the name unique per process; for example "F" becomes "F.sorbel-4242".
    temp += ".sorbel-" + std::to_string(common::processId());
    const int fd = common::createFreshFile(temp, 0600);
    if (fd < 0) {
        error = "cannot write beside " + common::pathToUtf8(file);
        return false;
    }
    const bool written = common::writeAll(fd, text.data(), text.size()) && common::syncFile(fd);
    const bool closed = common::closeFile(fd);
    if (!written || !closed) {
        error = "cannot write " + common::pathToUtf8(temp);
        // A failed write removes the temporary, so the registry is left as it was and no partial
        // file remains.
        fs::remove(temp, ec);
        return false;
    }
    if (permissions != fs::perms::unknown) fs::permissions(temp, permissions, ec);
    // The temporary lies in the registry's own folder, so the rename replaces the file in one
    // step.
    fs::rename(temp, file, ec);
    if (ec) {
        error = "cannot replace " + common::pathToUtf8(file) + ": " + ec.message();
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

bool listsDriverFolder(const std::vector<std::string>& entries, const fs::path& folder) {
    const fs::path wanted = normalFolder(folder);
    for (const auto& entry : entries)
        if (normalFolder(common::pathFromUtf8(entry)) == wanted) return true;
    return false;
}

bool editExternalDrivers(const fs::path& registryFile, const fs::path& folder, bool add, std::string& error) {
    // A registry that is a link stays one: its target is what is replaced.
    std::error_code ec;
    // Replacing the link's target keeps the link itself in place.
    const fs::path file = fs::is_symlink(registryFile, ec) ? fs::canonical(registryFile, ec) : registryFile;
    if (ec) {
        error = "cannot follow " + common::pathToUtf8(registryFile) + ": " + ec.message();
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + common::pathToUtf8(file);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    // Parsing without exceptions returns a discarded value on bad JSON, which fails the object
    // check below.
    auto body = nlohmann::ordered_json::parse(text.str(), nullptr, false);
    if (!body.is_object()) {
        error = common::pathToUtf8(file) + " is not a path registry";
        return false;
    }
    // Entries this program does not understand are kept as they are.
    nlohmann::ordered_json drivers = nlohmann::ordered_json::array();
    // A missing or non-array value is treated as an empty list.
    if (auto it = body.find("external_drivers"); it != body.end() && it->is_array()) drivers = *it;
    const fs::path wanted = normalFolder(folder);
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    bool present = false;
    for (const auto& entry : drivers) {
        // Entries that are not strings never match, so they are always kept.
        const bool same = entry.is_string() && normalFolder(common::pathFromUtf8(entry.get<std::string>())) == wanted;
        present = present || same;
        // Adding keeps every entry; removing drops every entry that names the folder.
        if (!same || add) kept.push_back(entry);
    }
    // A new entry is written in its normalized spelling.
    if (add && !present) kept.push_back(common::pathToUtf8(wanted));
    // If the folder is already listed when adding, or absent when removing, the file is not
    // touched and the call succeeds.
    if (add == present) return true;  // nothing to change
    // Removing the last entry deletes the key rather than leaving an empty array.
    if (kept.empty()) body.erase("external_drivers");
    else body["external_drivers"] = kept;
    return replaceAtomically(file, body.dump(1, '\t') + "\n", error);
}

}  // namespace sorbel::app
