// Windows side of the local connection: a loopback TCP port, found and admitted through an
// endpoint file only this user can read (see local_socket.h for why).

#include "openvr/client/local_socket.h"

#include "openvr/client/process_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>

#include <fstream>
#include <memory>
#include <system_error>

namespace sorbel::vrclient::local {

namespace fs = std::filesystem;

namespace {

// 32 random bytes, written out as 64 hex characters per token.
constexpr std::size_t kTokenBytes = 32;

// Deleter for the buffers returned by ConvertSidToStringSidW and
// ConvertStringSecurityDescriptorToSecurityDescriptorW, both of which are released with LocalFree.
struct LocalFree_ {
    void operator()(void* p) const { ::LocalFree(p); }
};

// Hex encoding keeps the token free of spaces and newlines, so it survives both the
// space-separated endpoint file and the line protocol; a byte 0xA7, for example, becomes "a7".
bool makeToken(std::string& token) {
    unsigned char bytes[kTokenBytes];
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    static const char hex[] = "0123456789abcdef";
    token.clear();
    for (unsigned char b : bytes) {
        token.push_back(hex[b >> 4]);
        token.push_back(hex[b & 15]);
    }
    return true;
}

// After the length check, every byte is compared whatever the first difference, so the time taken
// does not reveal how much of a token matched.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

struct EndpointFile {
    int port = 0;
    std::string token;
    std::string serverToken;
};

// Three whitespace-separated fields, with the port required to be 1 to 65535; any parse failure
// gives false, though out may then be partly filled.
bool readEndpoint(const fs::path& endpoint, EndpointFile& out) {
    std::ifstream in(endpoint, std::ios::binary);
    return in && (in >> out.port >> out.token >> out.serverToken) && out.port > 0 && out.port < 65536;
}

// Written beside and renamed over, with a DACL that admits this user alone.
bool writeEndpoint(const fs::path& endpoint, const EndpointFile& content, std::string& error) {
    // The SID bytes of the process's user; empty means it could not be determined.
    const auto& user = ourUser();
    wchar_t* sidText = nullptr;
    if (user.empty() || !::ConvertSidToStringSidW(const_cast<unsigned char*>(user.data()), &sidText)) {
        error = "cannot read this user's identity";
        return false;
    }
    std::unique_ptr<wchar_t, LocalFree_> sidOwner(sidText);
    // SDDL for a protected DACL ("P" blocks inherited entries) holding one allow entry that grants
    // file-all access to this user's SID.
    const std::wstring descriptorText = L"D:P(A;;FA;;;" + std::wstring(sidText) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(descriptorText.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        error = "cannot build the endpoint file's access list";
        return false;
    }
    std::unique_ptr<void, LocalFree_> descriptorOwner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // Writing to a ".new" file beside the endpoint and renaming it over means a reader sees either
    // the old content or the complete new content.
    const fs::path temp = endpoint.native() + L".new";
    // Share mode 0 keeps other opens out while the file is written; CREATE_ALWAYS overwrites a
    // ".new" left by an earlier failed attempt.
    HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + temp.string();
        return false;
    }
    const std::string text = std::to_string(content.port) + " " + content.token + " " + content.serverToken + "\n";
    DWORD written = 0;
    // A short write counts as failure.
    const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    ::CloseHandle(file);
    // On any failure the temporary file is deleted, so no half-written file is left behind.
    if (!ok || !::MoveFileExW(temp.c_str(), endpoint.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        ::DeleteFileW(temp.c_str());
        error = "cannot write " + endpoint.string();
        return false;
    }
    return true;
}

// One line read a byte at a time, so that nothing after it is taken from the stream.
bool readLine(Socket s, std::string& line) {
    // The loop stops at 2 * 32 + 2 = 66 characters. A longer line, or a receive that closes or
    // fails, gives false. A trailing "\r" is kept here, unlike in admit.
    line.clear();
    char c = 0;
    while (line.size() <= 2 * kTokenBytes + 2) {
        if (::recv(s, &c, 1, 0) != 1) return false;
        if (c == '\n') return true;
        line.push_back(c);
    }
    return false;
}

}  // namespace

bool listen(const fs::path& endpoint, Listener& listener, std::string& error, bool& inUse) {
    inUse = false;
    // Winsock must be running before the probe connection below.
    if (!net::startForProcess()) {
        error = "the socket library did not start";
        return false;
    }
    if (EndpointFile existing; readEndpoint(endpoint, existing)) {
        // Only a live server of ours answers the token with its own.
        std::string answer;
        // An existing file is replaced when nothing listens on its port or the 2-second probe
        // fails; only a correct server-token answer marks the endpoint as in use.
        if (const Socket probe = net::connectLoopback(existing.port, std::chrono::milliseconds(2000)); probe != kNoSocket) {
            const bool live = sendAll(probe, existing.token + "\n", false) && readLine(probe, answer) &&
                              sameText(answer, existing.serverToken);
            net::closeSocket(probe);
            if (live) {
                inUse = true;
                error = endpoint.string() + " is in use";
                return false;
            }
        }
    } else if (std::error_code ec; fs::exists(endpoint, ec) || ec) {
        // A mistyped path must not cost someone a file: only an endpoint file is replaced.
        error = endpoint.string() + " exists and is not an endpoint file";
        return false;
    }
    EndpointFile content;
    // Both tokens are fresh on every listen, so the tokens in an old endpoint file never admit
    // anyone to this server.
    if (!makeToken(content.token) || !makeToken(content.serverToken)) {
        error = "no random numbers for the access token";
        return false;
    }
    const Socket s = net::tcpSocket();
    if (s == kNoSocket) {
        error = "cannot create a socket: " + net::lastErrorText();
        return false;
    }
    // SO_EXCLUSIVEADDRUSE: nobody else's bind may take over the port.
    if (!net::listenLoopback(s, 0, 16) || (content.port = net::localPort(s)) == 0) {
        error = "cannot listen on 127.0.0.1: " + net::lastErrorText();
        net::closeSocket(s);
        return false;
    }
    // Non-blocking, so accept returns at once when no client waits.
    net::setNonBlocking(s);
    // The file is written only once the socket is listening and its port is known, so any client
    // that reads it finds a server there.
    if (!writeEndpoint(endpoint, content, error)) {
        net::closeSocket(s);
        return false;
    }
    // The tokens are kept for admit, which checks and answers them, and for close, which uses them
    // to recognise its own file.
    listener.socket = s;
    listener.endpoint = endpoint;
    listener.token = content.token;
    listener.serverToken = content.serverToken;
    return true;
}

void close(Listener& listener) {
    if (listener.socket == kNoSocket) return;
    net::closeSocket(listener.socket);
    listener.socket = kNoSocket;
    // The file is deleted only while it still holds this listener's token, that is, while no later
    // server has rewritten it.
    if (EndpointFile current; readEndpoint(listener.endpoint, current) && current.token == listener.token)
        ::DeleteFileW(listener.endpoint.c_str());
}

// No peer check happens here and allowRoot is ignored; admission rests on the token line that
// admit checks.
Socket accept(const Listener& listener, bool, std::string& refused) {
    refused.clear();
    const Socket s = net::acceptConnection(listener.socket);
    if (s == kNoSocket) return kNoSocket;
    net::setNonBlocking(s);
    return s;
}

Admission admit(const Listener& listener, Socket socket, std::string& input) {
    const auto end = input.find('\n');
    // Without a newline, the wait goes on only while the input could still become a token line (at
    // most 66 bytes); beyond that the connection is refused, which bounds the buffer.
    if (end == std::string::npos) return input.size() <= 2 * kTokenBytes + 2 ? Admission::Pending : Admission::Refused;
    std::string_view line(input.data(), end);
    // A trailing "\r" is dropped, so a client that ends its line with "\r\n" is still admitted.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!sameText(line, listener.token) || !sendAll(socket, listener.serverToken + "\n", false))
        return Admission::Refused;
    // Only the token line is removed; any protocol bytes after it remain in input for the caller.
    input.erase(0, end + 1);
    return Admission::Admitted;
}

ConnectResult connect(const fs::path& endpoint, std::chrono::milliseconds timeout, bool, Socket& out) {
    out = kNoSocket;
    EndpointFile content;
    // Winsock is started here because a client may connect without having called startup.
    if (!net::startForProcess() || !readEndpoint(endpoint, content)) return ConnectResult::NoServer;
    const Socket s = net::connectLoopback(content.port, timeout);
    if (s == kNoSocket) return ConnectResult::NoServer;
    std::string answer;
    // readLine takes one byte at a time, so anything the server sends after the token answer stays
    // in the socket for the protocol reader.
    if (!sendAll(s, content.token + "\n", false) || !readLine(s, answer)) {
        net::closeSocket(s);
        return ConnectResult::NoServer;
    }
    // The file may be stale and the port someone else's since: only our server knows its token.
    if (!sameText(answer, content.serverToken)) {
        net::closeSocket(s);
        // Refused rather than NoServer: something answered on the port but did not know the server
        // token.
        return ConnectResult::Refused;
    }
    out = s;
    return ConnectResult::Ok;
}

}  // namespace sorbel::vrclient::local
