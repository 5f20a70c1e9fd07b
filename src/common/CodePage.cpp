// The library-wide code page and the conversions through iconv. UTF-8 needs no iconv at all:
// the text is only checked and ill-formed runs are replaced.
#include "common/CodePage.h"

#include "common/Utf8.h"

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

/// Puts the converter back in its initial shift state (writing any sequence that needs), so
/// that a plain replacement byte may follow.
void resetShiftState(iconv_t cd, std::string& out) {
  char buffer[32];
  char* op = buffer;
  size_t left = sizeof buffer;
  iconv(cd, nullptr, nullptr, &op, &left);
  out.append(buffer, op);
}

/// Converts bytes that are not known to map. Input the converter rejects becomes one
/// replacement byte: a whole character when the input is UTF-8, else a single byte.
void convertRun(iconv_t cd, std::string_view run, bool inputIsUtf8, char replacement,
                std::string& out) {
  char* in = const_cast<char*>(run.data());
  size_t inLeft = run.size();
  while (inLeft > 0) {
    const size_t start = out.size();
    out.resize(start + inLeft * 4 + 16);
    char* op = out.data() + start;
    size_t outLeft = out.size() - start;
    const size_t result = iconv(cd, &in, &inLeft, &op, &outLeft);
    const int error = errno;
    out.resize(out.size() - outLeft);
    if (result != static_cast<size_t>(-1) || error == E2BIG) continue;
    resetShiftState(cd, out);
    out += replacement;
    if (error != EILSEQ) return;
    bool valid = false;
    const size_t skip =
        inputIsUtf8 ? utf8::charLength(std::string_view(in, inLeft), 0, &valid) : size_t{1};
    in += skip;
    inLeft -= skip;
  }
}

/// UTF-8 text with every ill-formed run replaced by one replacement byte.
std::string replaceInvalidUtf8(std::string_view text, char replacement) {
  if (utf8::isValid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    bool valid = false;
    const size_t n = utf8::charLength(text, pos, &valid);
    if (valid)
      out.append(text.substr(pos, n));
    else
      out += replacement;
    pos += n;
  }
  return out;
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

bool codePageIsUtf8() {
  return setting().utf8.load(std::memory_order_relaxed);
}

std::string toCodePage(std::string_view utf8, char replacement) {
  if (codePageIsUtf8()) return replaceInvalidUtf8(utf8, replacement);
  const iconv_t cd = converters.toCodePage();
  std::string out;
  out.reserve(utf8.size());
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t end = pos;
    size_t length = 0;
    bool valid = true;
    while (end < utf8.size()) {
      length = utf8::charLength(utf8, end, &valid);
      if (!valid) break;
      end += length;
    }
    convertRun(cd, utf8.substr(pos, end - pos), true, replacement, out);
    if (!valid) {
      resetShiftState(cd, out);
      out += replacement;
      end += length;
    }
    pos = end;
  }
  resetShiftState(cd, out);
  return out;
}

std::string fromCodePage(std::string_view bytes) {
  if (codePageIsUtf8()) return replaceInvalidUtf8(bytes, kTextReplacement);
  const iconv_t cd = converters.fromCodePage();
  std::string out;
  out.reserve(bytes.size());
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  convertRun(cd, bytes, false, kTextReplacement, out);
  return out;
}

} // namespace kivo
