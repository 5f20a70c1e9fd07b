#include "transport/ConnectSeam.h"

namespace kivo::transport {
namespace {

thread_local ConnectOverride connectOverride;
thread_local ChannelWrapper channelWrapper;

} // namespace

void setConnectOverride(ConnectOverride override) {
  connectOverride = std::move(override);
}

void setChannelWrapper(ChannelWrapper wrapper) {
  channelWrapper = std::move(wrapper);
}

int overriddenConnect(const std::string& host, int32_t port) {
  return connectOverride ? connectOverride(host, port) : -1;
}

std::unique_ptr<Channel> wrapChannel(std::unique_ptr<Channel> channel) {
  return channelWrapper ? channelWrapper(std::move(channel)) : std::move(channel);
}

} // namespace kivo::transport
