// The library-wide code page and the conversions through iconv. UTF-8 needs no iconv at all:
// the text is only checked and ill-formed runs are replaced.
#include "common/CodePage.h"

#include "common/Utf8.h"

#include <type_traits>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <mutex>
#include <strings.h>

namespace kivo {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

struct Setting {
  std::mutex mutex;
  std::string name = "UTF-8";
  std::atomic<uint64_t> generation{1};
  std::atomic<bool> utf8{true};
};

Setting& setting() {
  static Setting instance;
  return instance;
}

bool isUtf8Name(const std::string& name) {
  return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0;
}

/// The calling thread's iconv descriptors, reopened when the setting changes.
class Converters {
public:
  Converters() = default;
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;
  ~Converters() { close(); }

  iconv_t toCodePage() {
    refresh();
    return to_;
  }
  iconv_t fromCodePage() {
    refresh();
    return from_;
  }

private:
  void refresh() {
    Setting& s = setting();
    if (generation_ == s.generation.load(std::memory_order_acquire)) return;
    std::lock_guard lock(s.mutex);
    close();
    to_ = iconv_open(s.name.c_str(), "UTF-8");
    from_ = iconv_open("UTF-8", s.name.c_str());
    generation_ = s.generation.load(std::memory_order_relaxed);
  }
  void close() {
    if (to_ != kNoConverter) iconv_close(to_);
    if (from_ != kNoConverter) iconv_close(from_);
    to_ = from_ = kNoConverter;
  }

  uint64_t generation_ = 0;
  iconv_t to_ = kNoConverter;
  iconv_t from_ = kNoConverter;
};

thread_local Converters converters;
thread_local ConversionProbe* probe = nullptr;

/// Size of the output window every iconv step writes into before its bytes are appended.
constexpr size_t kWindow = 4096;
/// Input offered to one step: small after a rejection, doubling after each step that went
/// through. iconv may redo work over the input it was offered when a later stage of its
/// own rejects a character, so a rejection costs at most a step of the current size.
constexpr size_t kFirstInputStep = 16;
constexpr size_t kLargestInputStep = 64 << 10;

/// One conversion through a descriptor, appended to an output string (or Secret). Every iconv
/// step writes into the same fixed window and reads a bounded stretch of input, so a rejected
/// character costs one bounded step and the conversion as a whole stays linear. The window of
/// a secret's conversion is wiped when it ends.
template <typename Out> class Conversion {
public:
  Conversion(iconv_t cd, char replacement, Out& out)
      : cd_(cd), replacement_(replacement), out_(out) {
    if (cd_ != kNoConverter) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  }
  ~Conversion() {
    if constexpr (std::is_same_v<Out, Secret>) wipeMemory(window_, sizeof window_);
  }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  /// Converts a run. Input the converter rejects becomes one replacement byte (a whole
  /// character when the input is UTF-8, else a single byte) and the run goes on after it;
  /// an incomplete sequence at the end of the run becomes one replacement byte.
  void run(std::string_view input, bool inputIsUtf8) {
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    while (inLeft > 0) {
      const size_t offered = inLeft < inputStep_ ? inLeft : inputStep_;
      // A sequence cut by the end of the step is only incomplete when the run ends there.
      const bool runEndsInStep = offered == inLeft;
      size_t stepLeft = offered;
      const int error = step(&in, &stepLeft);
      inLeft -= offered - stepLeft;
      if (error == 0 || error == E2BIG || (error == EINVAL && !runEndsInStep)) {
        if (inputStep_ < kLargestInputStep) inputStep_ *= 2;
        continue;
      }
      replace();
      if (error != EILSEQ) return;
      bool valid = false;
      const size_t skip =
          inputIsUtf8 ? utf8::charLength(std::string_view(in, inLeft), 0, &valid) : size_t{1};
      in += skip;
      inLeft -= skip;
      inputStep_ = kFirstInputStep;
    }
  }

  /// Writes one replacement byte, first returning to the initial shift state so that a
  /// plain byte may follow.
  void replace() {
    resetShiftState();
    out_.push_back(replacement_);
  }

  /// Returns to the initial shift state, writing any sequence that needs.
  void resetShiftState() { step(nullptr, nullptr); }

private:
  /// One iconv call into the window; its output is appended. Returns 0 or the errno.
  int step(char** in, size_t* inLeft) {
    if (cd_ == kNoConverter) return EBADF;
    char* op = window_;
    size_t outLeft = sizeof window_;
    if (probe != nullptr) probe->onStep(inLeft == nullptr ? 0 : *inLeft, outLeft);
    const size_t result = iconv(cd_, in, inLeft, &op, &outLeft);
    const int error = result == static_cast<size_t>(-1) ? errno : 0;
    out_.append(window_, static_cast<size_t>(op - window_));
    return error;
  }

  iconv_t cd_;
  char replacement_;
  size_t inputStep_ = kLargestInputStep;
  Out& out_;
  char window_[kWindow];
};

/// UTF-8 text with every ill-formed run replaced by one replacement byte, appended to out.
template <typename Out>
void appendReplacingInvalidUtf8(std::string_view text, char replacement, Out& out) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = utf8::validRunEnd(text, pos);
    out.append(text.data() + pos, end - pos);
    if (end == text.size()) return;
    bool valid = false;
    pos = end + utf8::charLength(text, end, &valid);
    out.push_back(replacement);
  }
}

} // namespace

Status setCodePage(const std::string& name) {
  if (name.empty()) return makeError(12001);
  const iconv_t to = iconv_open(name.c_str(), "UTF-8");
  const iconv_t from = iconv_open("UTF-8", name.c_str());
  const bool known = to != kNoConverter && from != kNoConverter;
  if (to != kNoConverter) iconv_close(to);
  if (from != kNoConverter) iconv_close(from);
  if (!known) return makeError(12001);
  Setting& s = setting();
  std::lock_guard lock(s.mutex);
  s.name = name;
  s.utf8.store(isUtf8Name(name), std::memory_order_relaxed);
  s.generation.fetch_add(1, std::memory_order_release);
  return kOk;
}

std::string codePage() {
  Setting& s = setting();
  std::lock_guard lock(s.mutex);
  return s.name;
}

bool codePageIsUtf8(Coding coding) {
  return coding == Coding::Utf8 || setting().utf8.load(std::memory_order_relaxed);
}

namespace {

template <typename Out>
void convertToCodePage(std::string_view utf8, char replacement, Out& out, Coding coding) {
  if (codePageIsUtf8(coding)) return appendReplacingInvalidUtf8(utf8, replacement, out);
  Conversion<Out> conversion(converters.toCodePage(), replacement, out);
  size_t pos = 0;
  while (pos < utf8.size()) {
    const size_t end = utf8::validRunEnd(utf8, pos);
    conversion.run(utf8.substr(pos, end - pos), true);
    if (end == utf8.size()) break;
    conversion.replace();
    bool valid = false;
    pos = end + utf8::charLength(utf8, end, &valid);
  }
  conversion.resetShiftState();
}

template <typename Out> void convertFromCodePage(std::string_view bytes, Out& out, Coding coding) {
  if (codePageIsUtf8(coding)) return appendReplacingInvalidUtf8(bytes, kTextReplacement, out);
  Conversion<Out> conversion(converters.fromCodePage(), kTextReplacement, out);
  conversion.run(bytes, false);
}

} // namespace

void appendToCodePage(std::string_view utf8, char replacement, std::string& out, Coding coding) {
  convertToCodePage(utf8, replacement, out, coding);
}

void appendToCodePage(std::string_view utf8, char replacement, Secret& out, Coding coding) {
  out.reserve(out.size() + utf8.size());
  convertToCodePage(utf8, replacement, out, coding);
}

void appendFromCodePage(std::string_view bytes, std::string& out, Coding coding) {
  convertFromCodePage(bytes, out, coding);
}

std::string toCodePage(std::string_view utf8, char replacement, Coding coding) {
  std::string out;
  out.reserve(utf8.size());
  appendToCodePage(utf8, replacement, out, coding);
  return out;
}

std::string fromCodePage(std::string_view bytes, Coding coding) {
  std::string out;
  out.reserve(bytes.size());
  appendFromCodePage(bytes, out, coding);
  return out;
}

ConversionProbe* setConversionProbe(ConversionProbe* next) {
  ConversionProbe* previous = probe;
  probe = next;
  return previous;
}

} // namespace kivo
