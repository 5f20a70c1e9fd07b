// Lists a directory with the event-driven engine: calls return at once and the outcome
// arrives as events while the thread's event loop runs.
//
//   event_listing HOST USER PASSWORD [DIRECTORY] [PORT]
#include <kivoftp/kivoftp.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

// Logged in: ask for the listing; the listing's final reply ends the session.
class Lister : public kivo::FtpEvents {
public:
  Lister(kivo::Ftp& ftp, std::string directory) : ftp_(ftp), directory_(std::move(directory)) {}

  void Progress(int32_t command, int32_t status, const std::string& reply, int32_t,
                int32_t) override {
    if (status == kivo::ftpInProgress) return;
    if (command == kivo::ftpUser || command == kivo::ftpPassword) {
      if (reply.rfind("230", 0) == 0) ftp_.List(directory_);
    } else if (command == kivo::ftpList) {
      printListing();
      done = true;
    }
  }
  // A server's refusal ends in its line end, a connection's failure does not: one line each.
  void Error(int32_t number, const std::string& description) override {
    std::string text = description;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    std::cerr << "error " << number << ": " << text << "\n";
    failed = done = true;
  }

  bool done = false;
  bool failed = false;

private:
  void printListing() {
    std::shared_ptr<kivo::ListEntries> listing;
    ftp_.get_Listing(&listing);
    std::vector<std::shared_ptr<kivo::ListEntry>> entries;
    listing->get__NewEnum(&entries);
    for (const auto& entry : entries) {
      std::string name;
      std::string type;
      entry->get_Name(&name);
      entry->get_Type(&type);
      std::cout << (type.empty() ? "?" : type) << " " << entry->size64() << " " << name << "\n";
    }
  }

  kivo::Ftp& ftp_;
  std::string directory_;
};

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: event_listing HOST USER PASSWORD [DIRECTORY] [PORT]\n";
    return 2;
  }
  kivo::Ftp ftp;
  Lister lister(ftp, argc > 4 ? argv[4] : "");
  uint32_t cookie = 0;
  ftp.Advise(&lister, &cookie);
  ftp.put_TimeOut(0); // event-driven; ReplyTimeOut (30 s) bounds a silent server
  const int32_t port = argc > 5 ? std::atoi(argv[5]) : 21;
  if (kivo::failed(ftp.Login(argv[1], argv[2], argv[3], "", port)))
    lister.failed = lister.done = true;
  while (!lister.done)
    kivo::EventLoop::current().runOnce(-1);
  ftp.Logout();
  bool busy = true; // QUIT goes out; the loop runs until it is answered
  while (ftp.get_Busy(&busy) == 0 && busy)
    kivo::EventLoop::current().runOnce(-1);
  ftp.Unadvise(cookie);
  return lister.failed ? 1 : 0;
}
