#include "transport/ConnectSeam.h"

namespace kivo::transport {
namespace {

thread_local ConnectOverride connectOverride;
thread_local ChannelWrapper channelWrapper;
thread_local ResolveOverride resolveOverride;

} // namespace

void setConnectOverride(ConnectOverride override) {
  connectOverride = std::move(override);
}

void setChannelWrapper(ChannelWrapper wrapper) {
  channelWrapper = std::move(wrapper);
}

void setResolveOverride(ResolveOverride override) {
  resolveOverride = std::move(override);
}

int overriddenConnect(const std::string& host, int32_t port) {
  return connectOverride ? connectOverride(host, port) : -1;
}

std::unique_ptr<Channel> wrapChannel(std::unique_ptr<Channel> channel) {
  return channelWrapper ? channelWrapper(std::move(channel)) : std::move(channel);
}

std::optional<std::vector<SocketAddress>> overriddenResolve(const std::string& host,
                                                            uint16_t port) {
  if (!resolveOverride) return std::nullopt;
  return resolveOverride(host, port);
}

} // namespace kivo::transport
