// Uses the installed library: a message text, a parsed listing line and an Ftp object that
// fails to connect to a port where nothing listens. Exits 0 when the line parses as written and
// the connection is refused.
#include <kivoftp/kivoftp.h>

#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  const int port = argc > 1 ? std::atoi(argv[1]) : 1;
  kivo::ListEntry entry;
  entry.put_Text("-rw-r--r--   1 owner    group        1234 Jan 01 12:00 notes.txt");
  std::string name;
  entry.get_Name(&name);
  kivo::Ftp ftp;
  ftp.put_TimeOut(5000);
  const kivo::Status status = ftp.Login("127.0.0.1", "anonymous", "guest@", "", port);
  std::cout << name << " " << entry.size64() << "\n"
            << kivo::errorCode(status) << ": " << kivo::MessageText(status) << "\n";
  const bool parsed = name == "notes.txt" && entry.size64() == 1234;
  return parsed && kivo::errorCode(status) == kivo::mrConnectionRefused ? 0 : 1;
}
