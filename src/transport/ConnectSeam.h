// A seam below SecureTcp for tests: a thread's connections can be given their socket by the
// test (a socketpair instead of a TCP connect, for in-memory runs) and their Channel wrapped
// (a channel that fails, stalls or cuts reads). Without a test installing them nothing changes.
#pragma once

#include "transport/Channel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kivo::transport {

/// Returns a connected socket for host:port that the connection adopts instead of connecting,
/// or -1 for the normal connect.
using ConnectOverride = std::function<int(const std::string& host, int32_t port)>;
/// Receives every channel a connection of the thread makes and returns the one it uses.
using ChannelWrapper = std::function<std::unique_ptr<Channel>(std::unique_ptr<Channel>)>;

/// Installs (or, with nullptr, removes) the seams for connections of the calling thread.
void setConnectOverride(ConnectOverride override);
void setChannelWrapper(ChannelWrapper wrapper);

/// Used by SecureTcp: the overriding socket (-1: none), and the channel to use.
int overriddenConnect(const std::string& host, int32_t port);
std::unique_ptr<Channel> wrapChannel(std::unique_ptr<Channel> channel);

} // namespace kivo::transport
