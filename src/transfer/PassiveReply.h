// The data endpoint of a passive transfer: parsing the 227 reply and choosing the host.
#pragma once

#include <kivoftp/Status.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::transfer {

/// Host and port named by a 227 reply.
struct PassiveEndpoint {
  std::string host; ///< dotted IPv4 text, four decimal numbers
  int32_t port = 0;
};

/// Reads the six numbers between the first "(" and the first ")" of a 227 reply text.
/// Missing parentheses, fewer or more than six fields, or a field that is not a decimal
/// number from 0 to 255 fail with mrProtocol, and so does port 0; nothing outside the
/// parentheses is read.
Status parsePassiveReply(std::string_view text, PassiveEndpoint* out);

/// The host to connect to for a passive transfer. The reply's own host is used only when it
/// is the control connection's peer or the caller asked for it (useReplyAddress); otherwise,
/// and always with useControlAddress, the control connection's peer address.
std::string choosePassiveHost(const std::string& replyHost, const std::string& controlPeer,
                              bool useControlAddress, bool useReplyAddress);

} // namespace kivo::transfer
