// Reply: one complete reply of the control connection, and the reply codes that count as
// another one where a method waits for a particular reply.
#pragma once

#include <kivoftp/Constants.h>

#include <cstdint>
#include <string>

namespace kivo::session {

/// A whole reply: its code (the digits that begin its last line) and its text, every line
/// with its terminator, converted from the code page.
struct Reply {
  int32_t code = 0;
  std::string text;

  bool preliminary() const { return code < 200; }
  bool refusal() const { return code >= 400; }
};

/// RETR, STOR, STOU and APPE.
inline bool isTransferVerb(int32_t command) {
  return command == ftpRetrieve || command == ftpStore || command == ftpStoreUnique ||
         command == ftpAppend;
}

/// The transfer verbs and the listings.
inline bool opensDataConnection(int32_t command) {
  return isTransferVerb(command) || command == ftpList || command == ftpNameList ||
         command == ftpMachineList;
}

/// The code a reply stands for, given the command it answers: 125 is 150; 231 and 232 are
/// 230; 225 is 226; 250 is 226 after a transfer or listing and 257 after MKD; 200 is 215
/// after SYST and 250 after CDUP and DELE. Both engines see replies this way.
int32_t normalisedCode(int32_t code, int32_t command);

} // namespace kivo::session
