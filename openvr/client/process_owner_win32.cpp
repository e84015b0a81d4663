// Whose a process is, on Windows: users from the processes' tokens, listeners' owners from the
// TCP table.
#include "openvr/client/process_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

namespace sorbel::vrclient::local {

namespace {

// The user a process runs as; empty when it cannot be read.
std::vector<unsigned char> processUser(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    // Two calls: the first, with no buffer, only reports the size the TokenUser record needs, and
    // a zero size means the query failed.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!ok) return {};
    // The SID lies inside buffer, so its bytes are copied out before buffer is freed on return.
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    const auto* sid = static_cast<const unsigned char*>(user->User.Sid);
    return std::vector<unsigned char>(sid, sid + length);
}

}  // namespace

const std::vector<unsigned char>& ourUser() {
    // Read once, on first use, and reused by every later comparison.
    static const std::vector<unsigned char> user = processUser(::GetCurrentProcess());
    return user;
}

namespace {

bool processIsOurs(DWORD pid) {
    // Our own process is ours without a token lookup.
    if (pid == ::GetCurrentProcessId()) return true;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // A process that cannot be opened counts as not ours, so its listener is reported as Others.
    if (!process) return false;
    const auto user = processUser(process);
    ::CloseHandle(process);
    return !user.empty() && user == ourUser();
}

}  // namespace

ListenerOwner loopbackListenerOwner(int port) {
    ULONG size = 0;
    std::vector<unsigned char> buffer;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The first pass has size 0 and only learns the needed size; the table can grow between
    // passes, so up to four tries are made, and a table still too large counts as no listener.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                       TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR) return ListenerOwner::None;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        // The port is stored in network byte order in the low 16 bits.
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        const DWORD address = ntohl(row.dwLocalAddr);
        // A listener on every address takes loopback connections too.
        if (address != INADDR_LOOPBACK && address != INADDR_ANY) continue;
        // The first matching row decides; an owner of 0 cannot be checked.
        if (row.dwOwningPid == 0) return ListenerOwner::Unknown;
        return processIsOurs(row.dwOwningPid) ? ListenerOwner::Ours : ListenerOwner::Others;
    }
    return ListenerOwner::None;
}

}  // namespace sorbel::vrclient::local
