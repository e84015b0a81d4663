#include "steamvr/proc_socket_tables.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sorbel::steamvr {

namespace {

// The st column holds the kernel's TCP state in hex, and 0A is TCP_LISTEN (10).
constexpr std::string_view kListenState = "0A";

// The kernel prints addresses as the in-memory words in hex: 127.0.0.1 is "0100007F" on a
// little-endian machine. Both byte orders are accepted for the loopback address.
bool acceptsLoopback(std::string_view address, bool v6) {
    // The all-zero address is the wildcard, which also accepts connections to 127.0.0.1.
    if (!v6) return address == "0100007F" || address == "7F000001" || address == "00000000";
    return address == "00000000000000000000000000000000" ||                          // ::
           address == "0000000000000000FFFF00000100007F" ||                          // ::ffff:127.0.0.1
           address == "0000000000000000FFFF00007F000001" || address == "00000000000000000000FFFF0100007F";
}

// Splits on runs of spaces and ignores leading ones: "  0: 0100007F:1F90 ..." gives "0:",
// "0100007F:1F90", and so on.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && line[at] == ' ') ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ') ++end;
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace

std::optional<unsigned> loopbackListenerOwner(std::string_view table, bool v6, int port) {
    // The first line is the column heading; a table with no newline at all yields no rows and
    // returns nothing.
    std::size_t start = table.find('\n');  // past the heading
    while (start != std::string_view::npos && start + 1 < table.size()) {
        const std::size_t end = table.find('\n', start + 1);
        // A last line without a trailing newline is taken up to the end of the text.
        const std::string_view line = table.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        start = end;
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid ...
        const auto f = fields(line);
        // At least 8 fields are needed so that f[7], the uid column, exists.
        if (f.size() < 8 || f[3] != kListenState) continue;
        const std::string_view local = f[1];
        const std::size_t colon = local.find(':');
        if (colon == std::string_view::npos) continue;
        unsigned localPort = 0;
        const std::string_view portText = local.substr(colon + 1);
        // The port is hex: "1F90" parses to 8080. A port that fails to parse, or does not match,
        // skips the row.
        if (std::from_chars(portText.data(), portText.data() + portText.size(), localPort, 16).ec != std::errc() ||
            localPort != static_cast<unsigned>(port))
            continue;
        if (!acceptsLoopback(local.substr(0, colon), v6)) continue;
        unsigned uid = 0;
        // Unlike the port, the uid is decimal.
        if (std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid).ec != std::errc()) continue;
        // The first matching row wins, even if a later row lists the same port.
        return uid;
    }
    return std::nullopt;
}

SocketTables SocketTables::read() {
    SocketTables tables;
    // A file that cannot be opened, such as tcp6 on a system without IPv6, leaves its text empty
    // and so matches nothing.
    for (auto [path, text] : {std::pair{"/proc/net/tcp", &tables.v4}, std::pair{"/proc/net/tcp6", &tables.v6}}) {
        std::ifstream file(path);
        if (!file) continue;
        std::ostringstream content;
        content << file.rdbuf();
        *text = content.str();
    }
    return tables;
}

std::optional<unsigned> SocketTables::owner(int port) const {
    if (auto found = loopbackListenerOwner(v4, false, port)) return found;
    return loopbackListenerOwner(v6, true, port);
}

// Rereads both files on every call; a range of ports should use one SocketTables instead.
std::optional<unsigned> loopbackListenerOwner(int port) { return SocketTables::read().owner(port); }

}  // namespace sorbel::steamvr
