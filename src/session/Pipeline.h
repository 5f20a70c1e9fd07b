// Pipeline: the command exchange on the control connection. Commands wait in one queue and go
// out one at a time; each sent command owes a reply, which goes to the operation that sent
// it. Received bytes become whole replies in the framer. A reply answers only a command sent
// before its first byte arrived: what has arrived is taken in just before each send, and
// every reply is stamped with the number of commands sent by then. No waiting inside.
#pragma once

#include "common/CodePage.h"
#include "session/CommandQueue.h"
#include "session/ControlLink.h"
#include "session/Reply.h"
#include "session/ReplyFramer.h"

#include <kivoftp/Status.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace kivo::session {

class Operation;

class Pipeline {
public:
  explicit Pipeline(ControlLink& link) : link_(link) {}

  /// Appends "verb[ argument]\r\n" for owner; nothing for an empty verb or a line break.
  void queue(std::string_view verb, int32_t code, std::string_view argument, Operation* owner,
             bool secret);
  /// As queue, but ahead of every queued command (a step that must go next).
  void queueFirst(std::string_view verb, int32_t code, std::string_view argument, Operation* owner);
  /// The server names files in UTF-8: commands and replies are converted so, whatever the
  /// library-wide code page (the session turns it off at a login, a logout and a lost
  /// connection).
  void setUtf8Names(bool on) { utf8Names_ = on; }
  bool utf8Names() const { return utf8Names_; }
  /// The code page the session's names go in (commands, replies, listings, directories).
  Coding names() const { return utf8Names_ ? Coding::Utf8 : Coding::Library; }
  /// Sends the oldest queued command unless a reply is still owed: 0 when nothing was sent or
  /// the send was accepted, else the send's status (the command has left the queue, and
  /// *owner says whose it was). When taking in what had arrived first met a failure, nothing
  /// is sent and that failure is the status (receiveFailed() tells).
  Status sendNext(Operation** owner = nullptr);
  /// Sends a command without argument at once, also while replies are owed (ABOR); its reply
  /// is owed as well.
  Status sendAhead(std::string_view verb, int32_t code, Operation* owner);
  /// Sends "NOOP" at once beside a running transfer (a keepalive), leaving the current command
  /// as it is. Its reply is owed to owner like any command's; since servers answer it before
  /// or after the transfer's final reply, a 200 goes to the oldest keepalive owed and every
  /// other reply to the oldest other command owed.
  Status sendKeepalive(Operation* owner);
  /// Sends bytes outside any command (the Telnet Synch).
  Status sendBytes(const uint8_t* data, size_t size, bool urgent);
  /// A reply is owed to owner without a command (the greeting of a new connection).
  void expectReply(int32_t code, Operation* owner);

  /// A command has been sent whose reply has not arrived.
  bool awaitingReply() const { return !owed_.empty(); }
  bool owesReplyTo(const Operation* owner) const;
  bool owesKeepaliveTo(const Operation* owner) const;
  bool queueEmpty() const { return queue_.empty(); }
  bool queues(const Operation* owner) const { return queue_.holds(owner); }
  /// Code of the command sent last.
  int32_t currentCommand() const { return current_; }
  /// Received bytes wait that no reply has been taken from yet.
  bool holdsReceivedBytes() const { return framer_.holdsBytes(); }

  /// Lets owner go: its queued commands are dropped; replies it is still owed are taken as
  /// late replies when they come and go to nobody.
  void release(const Operation* owner);
  /// Drops every queued command of owner (a refused sequence).
  void dropQueued(const Operation* owner) { queue_.removeOwnedBy(owner); }
  /// Forgets everything: queue, owed replies and buffered bytes (a new connection).
  void reset();

  /// Reads what the link holds into the framer: 0, a read failure, or mrProtocol when the
  /// bytes cannot be followed as replies (also one met while taking in bytes before a send).
  /// A short read ends it, unless untilEmpty (then it reads on until nothing comes, so that a
  /// close behind the bytes is seen too).
  Status receive(bool untilEmpty = false);
  /// Taking in what had arrived before a send met a failure that receive() has not handed on.
  bool receiveFailed() const { return failed(held_); }
  /// Called when the bytes taken in before a send held a whole reply or a failure: someone
  /// has to hand them on (they raise no event of the connection of their own).
  void setArrivedBeforeSend(std::function<void()> call) { arrivedBeforeSend_ = std::move(call); }
  /// Where a reply goes.
  struct Addressee {
    /// The operation it goes to; nullptr for a late reply (owed to an operation that has
    /// ended) and for a reply nobody asked for.
    Operation* owner = nullptr;
    /// The code of the command it answers (the one sent last when nothing was owed).
    int32_t answered = 0;
    /// Nothing sent before it arrived was owed a reply: the server said it unasked (such as
    /// a 421 before it closes), or ahead of the command it would answer.
    bool unsolicited = false;
    /// It answers a keepalive NOOP.
    bool keepalive = false;
  };
  /// The next complete reply (text converted from the code page, code normalised for the
  /// command it answers) and where it goes; false when none is complete.
  bool nextReply(Reply* reply, Addressee* to);

private:
  struct Owed {
    Operation* owner;
    int32_t code;
    bool keepalive = false;
    /// Commands sent up to and including this one: replies stamped lower arrived before it.
    uint64_t sent = 0;
  };

  Status send(QueuedCommand& command);
  /// Sends a line and, when it went out, owes its reply to owner.
  Status sendLine(std::string_view line, bool secret, int32_t code, Operation* owner,
                  bool keepalive);
  /// Takes in what has arrived before a send goes out, stamped as before it.
  void takeArrived();
  Status read(bool untilEmpty);

  ControlLink& link_;
  CommandQueue queue_;
  std::deque<Owed> owed_;
  int32_t current_ = 0;
  ReplyFramer framer_;
  std::string received_;
  /// Commands sent so far (the stamp of bytes received now).
  uint64_t sent_ = 0;
  /// A failure met while taking in bytes before a send, for the next receive().
  Status held_ = 0;
  std::function<void()> arrivedBeforeSend_;
  bool utf8Names_ = false;
};

} // namespace kivo::session
