// Host strings as modules see them: contents, encodings, conversion,
// concatenation and the nil string.
#include <string>

#include "host_fixture.h"

using hostsim::Obj;
using hostsim::Str;

namespace {

// Runs strings through small shared methods of HsBase, so the checks cover what a module gets from
// the host and not just what the host stores. A string is a run of bytes with an encoding tag; the
// cases vary both and compare exact bytes. Nil is kept apart from empty, which is why bytesIn
// turns a refusal into a visible text. The last test follows the references that Str owns through
// retain, assignment and move.
class StringsTest : public HostTest {
 protected:
  std::vector<std::string> modules() override { return {"hostsim_testmod"}; }

  // Bytes of s in an encoding as the module gets them; "<nil>" when the host refuses.
  std::string bytesIn(const Str& s, uint32_t encoding) {
    Str r = host().callShared<Str>("HsBase", "BytesIn(s as String, encoding as Integer) as String", s,
                                   static_cast<RBInteger>(encoding));
    return r.isNil() ? "<nil>" : r.bytes();
  }
};

const uint32_t kUtf8 = kREALTextEncodingUTF8, kUtf16 = kREALTextEncodingUTF16, kRaw = kREALTextEncodingRaw;

// Copies the code units in the machine's own byte order. The size is passed explicitly because the
// bytes contain zeros: u"abc" becomes 6 bytes, every second one zero on a little-endian machine.
std::string utf16(std::u16string s) { return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2); }

TEST_F(StringsTest, GetStringDataConvertsBetweenEncodings) {
  // bytes is stored under the tag without being checked, which is how malformed text gets in; the
  // refusal comes only when another encoding is asked for. In the third case 2 + 3 + 4 bytes of
  // UTF-8 become 1 + 1 + 2 code units, so 8 bytes.
  struct Case {
    std::string bytes;
    uint32_t stored;
    uint32_t asked;
    std::string expected;
  } cases[] = {
      {"abc", kUtf8, kUtf8, "abc"},
      {"abc", kUtf8, kUtf16, utf16(u"abc")},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", kUtf8, kUtf16, utf16(u"\u00e9\u20ac\U0001F600")},
      {utf16(u"\u00e9\U0001F600"), kUtf16, kUtf8, "\xc3\xa9\xf0\x9f\x98\x80"},
      {utf16(u"x"), kUtf16, kRaw, utf16(u"x")},            // raw is the bytes as stored
      {"\xff\xfe", kRaw, kRaw, "\xff\xfe"},
      {"plain", kRaw, kUtf8, "plain"},                       // raw bytes that are valid UTF-8
      {"\xff\xfe", kRaw, kUtf8, "<nil>"},                    // not text
      {"\xc3", kUtf8, kUtf16, "<nil>"},                      // truncated sequence
      {"\xed\xa0\x80", kUtf8, kUtf16, "<nil>"},              // encoded surrogate
      {"\xc0\x80", kUtf8, kUtf16, "<nil>"},                  // overlong
      {std::string("\x00\xd8", 2), kUtf16, kUtf8, "<nil>"},  // lone high surrogate
      {"abc", kUtf16, kUtf8, "<nil>"},                       // odd length
      {"abc", kUtf8, 0x0600, "<nil>"},                       // unknown encoding
      {"", kUtf8, kUtf16, ""},
  };
  for (const Case& c : cases) {
    Str s = host().string(c.bytes, c.stored);
    EXPECT_EQ(bytesIn(s, c.asked), c.expected) << c.bytes << " " << c.stored << " -> " << c.asked;
  }
}

TEST_F(StringsTest, StringDataIsNulTerminated) {
  // The codecs hand these bytes to fopen and the wide file calls.
  const char* term = "TerminatedLength(s as String, encoding as Integer) as Integer";
  Str s = host().string("path");
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", term, s, RBInteger(kUtf8)), 4);
  // The length is counted in code units, 4 for 8 bytes, so the end must be marked by a whole zero
  // unit and not a single zero byte.
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", term, s, RBInteger(kUtf16)), 4);
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", term, nullptr, RBInteger(kUtf8)), 0);
}

TEST_F(StringsTest, ContentsLengthAndEncoding) {
  Str s = host().string("hello", kRaw);
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "LengthOf(s as String) as Integer", s), 5);
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "EncodingOf(s as String) as Integer", s), 0);
  // nil: no bytes, length 0, encoding 0.
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "LengthOf(s as String) as Integer", nullptr), -1);
  // Nil gives the same 0 as the raw string above, so the encoding cannot tell them apart; the -1
  // from LengthOf can.
  EXPECT_EQ(host().callShared<RBInteger>("HsBase", "EncodingOf(s as String) as Integer", nullptr), 0);
  Str u = host().string("x");
  // The encoding comes back as a signed Integer. Casting keeps its low 32 bits, so a code with the
  // top bit set compares equal even if it was sign-extended on the way.
  EXPECT_EQ(static_cast<uint32_t>(host().callShared<RBInteger>("HsBase", "EncodingOf(s as String) as Integer", u)),
            kUtf8);
  EXPECT_EQ(u.encoding(), kUtf8);
}

TEST_F(StringsTest, BuildString) {
  // The length is in bytes, and the encoding is only a tag here: 4 gives the bytes "0123"
  // unconverted, although they are marked UTF-16.
  Str s = host().callShared<Str>("HsBase", "Build(length as Integer, encoding as Integer) as String", RBInteger(4),
                                 RBInteger(kUtf16));
  EXPECT_EQ(s.bytes(), "0123");
  EXPECT_EQ(s.encoding(), kUtf16);
  Str empty = host().callShared<Str>("HsBase", "Build(length as Integer, encoding as Integer) as String", RBInteger(0),
                                     RBInteger(kUtf8));
  // A length of zero gives a real, empty string, which must not be confused with nil.
  EXPECT_FALSE(empty.isNil());
  EXPECT_EQ(empty.bytes(), "");
}

TEST_F(StringsTest, ConvertString) {
  Str s = host().string("\xc3\xa9");
  // Unlike BytesIn, the result is checked for its tag as well: the two UTF-8 bytes become one
  // UTF-16 unit marked as such, and converting back restores both bytes.
  Str w = host().callShared<Str>("HsBase", "Convert(s as String, encoding as Integer) as String", s, RBInteger(kUtf16));
  EXPECT_EQ(w.bytes(), utf16(u"\u00e9"));
  EXPECT_EQ(w.encoding(), kUtf16);
  Str back = host().callShared<Str>("HsBase", "Convert(s as String, encoding as Integer) as String", w, RBInteger(kUtf8));
  EXPECT_EQ(back.bytes(), "\xc3\xa9");
  Str bad = host().string("\xff", kRaw);
  // The byte FF is not valid UTF-8, so there is no text to convert and the result is nil. A nil
  // input gives nil as well.
  EXPECT_TRUE(host().callShared<Str>("HsBase", "Convert(s as String, encoding as Integer) as String", bad,
                                     RBInteger(kUtf16))
                  .isNil());
  EXPECT_TRUE(host().callShared<Str>("HsBase", "Convert(s as String, encoding as Integer) as String", nullptr,
                                     RBInteger(kUtf8))
                  .isNil());
}

TEST_F(StringsTest, AddStrings) {
  const char* concat = "Concat(a as String, b as String) as String";
  Str a = host().string("ab"), b = host().string("cd");
  Str w = host().string(utf16(u"\u00e9"), kUtf16);
  Str raw = host().string("\xff", kRaw);
  struct Case {
    // These are bare handles that own nothing, so the Str objects above must stay alive until the
    // loop is done.
    REALstring a, b;
    std::string bytes;
    uint32_t encoding;
  } cases[] = {
      {a, b, "abcd", kUtf8},
      {a, nullptr, "ab", kUtf8},
      {nullptr, b, "cd", kUtf8},
      {a, w, "ab\xc3\xa9", kUtf8},                 // converted to the first one's encoding
      {w, a, utf16(u"\u00e9ab"), kUtf16},
      {a, raw, "ab\xff", kRaw},                    // cannot convert: bytes joined, raw
  };
  for (const Case& c : cases) {
    Str r = host().callShared<Str>("HsBase", concat, c.a, c.b);
    EXPECT_EQ(r.bytes(), c.bytes);
    EXPECT_EQ(r.encoding(), c.encoding);
  }
  EXPECT_TRUE(host().callShared<Str>("HsBase", concat, nullptr, nullptr).isNil());
  // Each result is a new string; the inputs keep one reference each.
  Str r = host().callShared<Str>("HsBase", concat, a, nullptr);
  EXPECT_NE(r.get(), a.get());
}

TEST_F(StringsTest, StrOwnership) {
  Str a = host().string("x");
  // retain adds a reference, so a and b each own one to the same string.
  Str b = Str::retain(a.get());
  EXPECT_EQ(b.get(), a.get());
  a = host().string("y");   // the old one keeps b's reference
  EXPECT_EQ(b.bytes(), "x");
  // Drops the last reference to "x", which frees it, and takes over the one to "y" without adding
  // another. That leaves a nil and a single string in the ledger.
  b = std::move(a);
  EXPECT_EQ(b.bytes(), "y");
  EXPECT_TRUE(a.isNil());
  EXPECT_EQ(host().ledger().strings, 1u);
}

}  // namespace
