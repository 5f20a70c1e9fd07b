// Downloads one file with blocking calls and reports a failure with the library's texts.
//
//   blocking_retrieve HOST USER PASSWORD REMOTE-FILE LOCAL-FILE [PORT]
#include <kivoftp/kivoftp.h>

#include <cstdlib>
#include <iostream>

namespace {

// The error record holds the server's reply for a refusal; a failed connection leaves none,
// and MessageText gives the text of any status.
int report(const char* what, kivo::Status status) {
  kivo::ErrorInfo error;
  const std::string text =
      kivo::GetErrorInfo(&error) ? error.description : kivo::MessageText(status);
  std::cerr << what << " failed (error " << kivo::errorCode(status) << "): " << text << "\n";
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: blocking_retrieve HOST USER PASSWORD REMOTE-FILE LOCAL-FILE [PORT]\n";
    return 2;
  }
  kivo::Ftp ftp; // TimeOut 30000 ms: every call blocks until it is done
  const int32_t port = argc > 6 ? std::atoi(argv[6]) : 21;
  if (kivo::Status status = ftp.Login(argv[1], argv[2], argv[3], "", port); kivo::failed(status))
    return report("login", status);
  ftp.put_Type(kivo::ftpImage); // binary: the bytes as they are
  kivo::Variant target = std::string(argv[5]);
  if (kivo::Status status = ftp.Retrieve(argv[4], &target); kivo::failed(status)) {
    ftp.Logout();
    return report("download", status);
  }
  std::cout << "saved " << argv[4] << " as " << argv[5] << "\n";
  ftp.Logout();
  return 0;
}
