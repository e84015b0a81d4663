/*
 * Gives each client test a PrivateRuntime and exposes its directory, socket path, fake runtime and
 * server under short names. The reference members bind to `fixture`'s own members, so `fixture`
 * must stay declared before them.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/private_runtime.h"
#include "support/temp_dir.h"
#include "vrsim/client_api_server.h"

// The client library's tests and the client API server's share one private runtime.
class OpenVRClientTest : public ::testing::Test {
protected:
    bool startServer() { return fixture.start(); }
    bool serverLogged(const std::string& text) { return fixture.logged(text); }

    sorbel::testing::PrivateRuntime fixture;
    const sorbel::testing::TempDir& dir = fixture.dir;
    const std::filesystem::path& socketPath = fixture.socketPath;
    sorbel::testing::FakeRuntime& runtime = fixture.runtime;
    std::unique_ptr<sorbel::vrsim::ClientApiServer>& server = fixture.server;
};
