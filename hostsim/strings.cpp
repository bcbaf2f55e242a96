// Host strings: reference-counted byte blobs tagged with an encoding.
#include <cstring>

#include "internal.h"

namespace hostsim {

namespace {

// Decodes UTF-8 into code points; false on malformed input.
bool decodeUtf8(std::string_view in, std::vector<uint32_t>* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    uint32_t c = p[i];
    size_t len;
    // Smallest code point that needs this many bytes. It serves to reject overlong forms: C0 80
    // decodes to 0, which is below 0x80.
    uint32_t min;
    if (c < 0x80) {
      len = 1;
      min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      c &= 0x1F;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      c &= 0x0F;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      c &= 0x07;
      min = 0x10000;
    } else {
      return false;
    }
    // A sequence cut off by the end of the input fails here, before its missing bytes would be
    // read.
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Surrogates are not valid in UTF-8. As an example that passes, E2 82 AC builds up as 2, 0x82,
    // 0x20AC, which is at least 0x800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    out->push_back(c);
    i += len;
  }
  return true;
}

// Units are read in the machine's byte order, and a byte order mark is kept as an ordinary code
// point. An odd number of bytes fails.
bool decodeUtf16(std::string_view in, std::vector<uint32_t>* out) {
  if (in.size() % 2) return false;
  size_t n = in.size() / 2;
  auto unit = [&](size_t k) {
    uint16_t u;
    // Copied because the bytes may not be aligned for a uint16_t.
    std::memcpy(&u, in.data() + 2 * k, 2);
    return static_cast<uint32_t>(u);
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n) return false;
      uint32_t v = unit(i + 1);
      if (v < 0xDC00 || v > 0xDFFF) return false;
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i skips the second half of
      // the pair.
      out->push_back(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    } else {
      out->push_back(u);
    }
  }
  return true;
}

// Does no checking of its own and relies on the decoders to have let through only valid code
// points.
void encodeUtf8(const std::vector<uint32_t>& cps, std::string* out) {
  for (uint32_t c : cps) {
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
}

void encodeUtf16(const std::vector<uint32_t>& cps, std::string* out) {
  auto put = [&](uint32_t u) {
    uint16_t v = static_cast<uint16_t>(u);
    char b[2];
    std::memcpy(b, &v, 2);
    out->append(b, 2);
  };
  for (uint32_t c : cps) {
    if (c < 0x10000) {
      put(c);
    } else {
      // The reverse of decodeUtf16: 0x1F600 less 0x10000 is 0xF600, whose upper bits give D83D and
      // whose low ten bits give DE00.
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
}

bool known(uint32_t e) { return e == kREALTextEncodingRaw || e == kREALTextEncodingUTF8 || e == kREALTextEncodingUTF16; }

}  // namespace

// Raw bytes carry no encoding: asked for as raw they are the stored bytes;
// asked for as text they are taken to be UTF-8, which fails when they are not.
bool convertBytes(std::string_view in, uint32_t from, uint32_t to, std::string* out) {
  // This path copies without validating, so malformed text passes when no conversion is asked for.
  if (from == to || to == kREALTextEncodingRaw) {
    out->assign(in);
    return true;
  }
  if (!known(from) || !known(to)) return false;
  std::vector<uint32_t> cps;
  bool ok = (from == kREALTextEncodingUTF16) ? decodeUtf16(in, &cps) : decodeUtf8(in, &cps);
  if (!ok) return false;
  std::string r;
  if (to == kREALTextEncodingUTF16) encodeUtf16(cps, &r);
  else encodeUtf8(cps, &r);
  *out = std::move(r);
  return true;
}

// Looks the address up without dereferencing it, so a handle to a released string gives null.
StringRec* Host::Impl::liveString(REALstring s) const {
  auto* r = reinterpret_cast<StringRec*>(s);
  return strings.count(r) ? r : nullptr;
}

REALstring Host::Impl::newString(std::string_view bytes, uint32_t encoding) {
  return newString(HostBytes(bytes), encoding);
}

// Being entered in strings is what makes the record count as alive for liveString.
REALstring Host::Impl::newString(HostBytes&& bytes, uint32_t encoding) {
  auto* r = new StringRec;
  r->bytes = std::move(bytes);
  r->encoding = encoding;
  r->serial = nextSerial++;
  strings.emplace(r, r->serial);
  return reinterpret_cast<REALstring>(r);
}

void Host::Impl::lockString(REALstring s) {
  if (!s) return;
  StringRec* r = liveString(s);
  if (!r) {
    fault("REALLockString on a string that is not alive");
    return;
  }
  ++r->refs;
}

void Host::Impl::unlockString(REALstring s) {
  if (!s) return;
  StringRec* r = liveString(s);
  if (!r) {
    // While the host is being torn down, a late release of a string that is already gone is
    // ignored.
    if (!tearingDown) fault("REALUnlockString on a string that is not alive");
    return;
  }
  // The last release removes the record from the map before deleting it, so liveString cannot
  // return a deleted record.
  if (--r->refs == 0) {
    strings.erase(r);
    delete r;
  }
}

// ---- Str ----
Str Str::retain(REALstring s) {
  // Takes a reference of its own, which the destructor gives back; the caller's reference is not
  // used up.
  if (s) Host::current().impl().lockString(s);
  return adopt(s);
}

Str& Str::operator=(Str&& other) noexcept {
  if (this != &other) {
    // The other Str is left null, so its destructor releases nothing.
    REALstring old = std::exchange(s_, std::exchange(other.s_, nullptr));
    if (old) Str::adopt(old);   // released by the temporary
  }
  return *this;
}

Str::~Str() {
  // A Str may outlive the host, and then there is nothing left to release it through.
  if (s_ && Host::exists()) Host::current().impl().unlockString(s_);
}

std::string Str::bytes() const { return Host::bytes(s_); }

uint32_t Str::encoding() const {
  // 0 is returned for a null string, a missing host and a dead string alike.
  if (!s_ || !Host::exists()) return 0;
  StringRec* r = Host::current().impl().liveString(s_);
  return r ? r->encoding : 0;
}

// Returns a copy that stays valid after the string is released. An empty result can also mean a
// null or dead string.
std::string Host::bytes(REALstring s) {
  if (!s || !exists()) return {};
  StringRec* r = current().impl().liveString(s);
  return r ? std::string(r->bytes) : std::string();
}

Str Host::string(std::string_view bytes, uint32_t encoding) {
  // Adopted without locking, so the new string's first reference belongs to the returned Str.
  return Str::adopt(impl_->newString(bytes, encoding));
}

}  // namespace hostsim
