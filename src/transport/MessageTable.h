// The socket library's message table: texts of the error codes, by message number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kivo::transport {

/// Message number of an ErrorConstants code (528 for codes without their own; 0 for code 0).
int32_t messageNumber(int32_t code);
/// Text of a message number; nullopt when the table (or the number) is absent.
std::optional<std::string> messageByNumber(int32_t number);
/// Text for an error code: messageByNumber(messageNumber(code)).
std::optional<std::string> messageText(int32_t code);
/// Test seam: makes the table absent (as if the socket library could not be loaded).
void setMessageTableAvailable(bool available);

} // namespace kivo::transport
