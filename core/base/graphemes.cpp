#include "core/base/graphemes.h"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>

namespace vesk::base {
namespace {

// One character-break iterator per thread: opening one costs far more than using it.
UBreakIterator* characterBreaks() {
  struct Closer {
    void operator()(UBreakIterator* it) const { ubrk_close(it); }
  };
  thread_local std::unique_ptr<UBreakIterator, Closer> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    return std::unique_ptr<UBreakIterator, Closer>(U_SUCCESS(status) ? it : nullptr);
  }();
  return iterator.get();
}

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Visits the byte offsets of each boundary after the start; returns false when stopped.
template <typename Visit>
void eachBoundary(std::string_view text, Visit visit) {
  if (text.empty()) return;
  // ASCII without CR LF pairs breaks after every byte; that is the common case.
  if (isAscii(text) && text.find("\r\n") == std::string_view::npos) {
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (!visit(i)) return;
    }
    return;
  }
  UBreakIterator* it = characterBreaks();
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (it == nullptr || U_FAILURE(status)) {
    if (ut) utext_close(ut);
    for (std::size_t i = 1; i <= text.size(); ++i) {
      if (!visit(i)) return;
    }
    return;
  }
  ubrk_setUText(it, ut, &status);
  // UTF-8 UText indexes are byte offsets into the original text.
  for (int32_t end = ubrk_next(it); end != UBRK_DONE; end = ubrk_next(it)) {
    if (!visit(static_cast<std::size_t>(end))) break;
  }
  utext_close(ut);
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  eachBoundary(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string graphemePrefix(std::string_view text, std::size_t limit) {
  if (limit == 0) return {};
  std::size_t count = 0;
  std::size_t endByte = text.size();
  eachBoundary(text, [&](std::size_t end) {
    if (++count == limit) {
      endByte = end;
      return false;
    }
    return true;
  });
  return std::string(text.substr(0, endByte));
}

std::string graphemeCut(std::string_view text, std::size_t limit, std::string_view ellipsis) {
  if (graphemeCount(text) <= limit) return std::string(text);
  if (limit == 0) return {};
  std::string cut = graphemePrefix(text, limit - 1);
  cut += ellipsis;
  return cut;
}

void forEachGrapheme(std::string_view text, const std::function<bool(std::string_view)>& visit) {
  std::size_t start = 0;
  eachBoundary(text, [&](std::size_t end) {
    bool more = visit(text.substr(start, end - start));
    start = end;
    return more;
  });
}

}  // namespace vesk::base
