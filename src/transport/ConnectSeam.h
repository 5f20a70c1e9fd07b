// A seam below SecureTcp for tests: a thread's connections can be given their socket by the
// test (a socketpair instead of a TCP connect, for in-memory runs), their Channel wrapped
// (a channel that fails, stalls or cuts reads) and their names resolved to given addresses
// (to show how the addresses of a name are tried). Without a test installing them nothing
// changes.
#pragma once

#include "transport/Channel.h"
#include "transport/SocketAddress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::transport {

/// Returns a connected socket for host:port that the connection adopts instead of connecting,
/// or -1 for the normal connect.
using ConnectOverride = std::function<int(const std::string& host, int32_t port)>;
/// Receives every channel a connection of the thread makes and returns the one it uses.
using ChannelWrapper = std::function<std::unique_ptr<Channel>(std::unique_ptr<Channel>)>;
/// The addresses host:port resolves to (in the order to try them; none: not found), or nullopt
/// for the normal resolution.
using ResolveOverride = std::function<std::optional<std::vector<SocketAddress>>(
    const std::string& host, uint16_t port)>;

/// Installs (or, with nullptr, removes) the seams for connections of the calling thread.
void setConnectOverride(ConnectOverride override);
void setChannelWrapper(ChannelWrapper wrapper);
void setResolveOverride(ResolveOverride override);

/// Used by SecureTcp: the overriding socket (-1: none), and the channel to use.
int overriddenConnect(const std::string& host, int32_t port);
std::unique_ptr<Channel> wrapChannel(std::unique_ptr<Channel> channel);
/// Used by the resolver: the addresses a test gave for host, or nullopt.
std::optional<std::vector<SocketAddress>> overriddenResolve(const std::string& host, uint16_t port);

} // namespace kivo::transport
