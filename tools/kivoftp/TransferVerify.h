// The checks of get and put against the server's copy: before a resumed transfer (--resume),
// that neither side changed since the partial copy was made; after any transfer (--verify),
// that the local and the remote file agree by size and, where the server offers one, checksum.
#pragma once

#include "FtpSession.h"
#include "Options.h"

#include <ostream>
#include <string>

namespace kivoftp {

/// --resume: the library's CheckResume of the remote file and the local partial file (get) or
/// source (put, upload). A change fails with the library's text ("The remote file changed:
/// ..."), exit status kExitVerify.
kivo::Status verifyResume(FtpSession& session, const std::string& subject,
                          const std::string& remoteName, const std::string& localPath, bool upload);

/// --verify: the library's CheckTransfer of the remote file and the local one once the transfer
/// has succeeded; prints "verified SHOWN: WHAT" unless quiet or JSON (shown: the user's name for
/// the local file, which localPath may only reach). A difference fails with
/// "verification failed: ..." and exit status kExitVerify.
kivo::Status verifyTransfer(FtpSession& session, const Options& options, const std::string& subject,
                            const std::string& remoteName, const std::string& localPath,
                            const std::string& shown, std::ostream& out);

/// The check after every binary upload: the server's SIZE of the file against the bytes sent.
/// A server that cannot tell (SIZE refused, a reply that is no plain size) is taken at its
/// word; a size that differs fails with "verification failed: ..." and kExitVerify.
kivo::Status checkUploadedSize(FtpSession& session, const std::string& subject,
                               const std::string& remoteName, int64_t sent);

} // namespace kivoftp
