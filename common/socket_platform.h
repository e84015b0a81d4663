#pragma once

// The platform's socket headers and the few calls common/socket.cpp builds on, for the
// socket library's own sources only.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "common/socket.h"

namespace sorbel::net::platform {

// Polls one socket for reading (or writing) up to timeoutMs (-1: for ever): the poll's result,
// > 0 ready, 0 time up, < 0 failed or interrupted.
int pollOne(Socket sock, bool forWriting, int timeoutMs);
// Whether the last call failed only because a signal came (never so on Windows).
bool interrupted();
// The last call's error number, and setting it back after a clean-up that may change it.
int lastError();
void restoreError(int error);

}  // namespace sorbel::net::platform
