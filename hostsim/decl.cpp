// Declarations as host source text: "Name(a as T, ByRef b as U = 1) as R".
#include <cctype>

#include "internal.h"

namespace hostsim {

std::string lower(std::string_view s) {
  std::string r(s);
  // The cast matters: tolower has undefined behaviour for negative values, which a plain char can
  // hold for non-ASCII bytes.
  for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

namespace {

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// A reading position over text it does not own, so the text must outlive the cursor. Its methods
// skip leading blanks, and take, ident and keyword consume nothing else when they fail, which lets
// the parser try one alternative after another. i never exceeds s.size().
struct Cursor {
  std::string_view s;
  size_t i = 0;
  void skip() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  bool atEnd() {
    skip();
    return i >= s.size();
  }
  bool take(char c) {
    skip();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    skip();
    return i < s.size() && s[i] == c;
  }
  // One identifier (no dots).
  bool ident(std::string* out) {
    skip();
    if (i >= s.size() || !identStart(s[i])) return false;
    size_t b = i;
    while (i < s.size() && identChar(s[i])) ++i;
    *out = std::string(s.substr(b, i - b));
    return true;
  }
  // Keyword (case-insensitive) followed by a non-identifier character.
  bool keyword(std::string_view kw) {
    skip();
    if (s.size() - i < kw.size() || !iequals(s.substr(i, kw.size()), kw)) return false;
    // Keeps "as" from matching the start of "assigns" or of a name such as "asset".
    if (i + kw.size() < s.size() && identChar(s[i + kw.size()])) return false;
    i += kw.size();
    return true;
  }
  // Dotted type name with an optional "()" suffix, lower-cased, no spaces.
  bool type(std::string* out) {
    std::string part;
    if (!ident(&part)) return false;
    std::string t = lower(part);
    while (true) {
      // Remembers the position before the blanks, so they stay unread when no dot follows.
      size_t save = i;
      skip();
      if (i < s.size() && s[i] == '.') {
        ++i;
        // A dot must be followed by another identifier, so "a." is not a type.
        if (!ident(&part)) return false;
        t += '.';
        t += lower(part);
      } else {
        i = save;
        break;
      }
    }
    size_t save = i;
    // Only an empty pair of parentheses is accepted: "Integer()" gives "integer()", while
    // "Integer(5)" fails.
    if (take('(')) {
      if (!take(')')) {
        i = save;
        return false;
      }
      t += "()";
    }
    *out = t;
    return true;
  }
  // Default value text up to the next ',' or ')' outside quotes.
  std::string defaultText() {
    skip();
    size_t b = i;
    bool quoted = false;
    int depth = 0;
    while (i < s.size()) {
      char c = s[i];
      // A doubled quote inside a string flips the flag twice, so the scan correctly remains inside
      // the string.
      if (c == '"') quoted = !quoted;
      if (!quoted) {
        if (c == '(') ++depth;
        // The closing parenthesis or comma that ends the value stays unread for parseDeclaration.
        // In "F(1, 2), b" the inner comma has depth 1 and is passed over, and the scan stops at
        // the second one.
        if (c == ')' && depth == 0) break;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) break;
      }
      ++i;
    }
    return trim(s.substr(b, i - b));
  }
};

}  // namespace

bool parseTypeName(std::string_view text, std::string* out) {
  Cursor c{text};
  std::string t;
  // The type must fill the whole text; anything after it other than blanks is a failure.
  if (!c.type(&t) || !c.atEnd()) return false;
  *out = t;
  return true;
}

// Parses into a local Decl and moves it to *out only on success, so a failure leaves *out
// unchanged. error may be null.
bool parseDeclaration(std::string_view text, Decl* out, std::string* error) {
  Cursor c{text};
  Decl d;
  auto fail = [&](const std::string& why) {
    if (error) *error = "declaration \"" + std::string(text) + "\": " + why;
    return false;
  };
  if (!c.ident(&d.name)) return fail("no method name");
  d.lname = lower(d.name);
  if (!c.take('(')) return fail("'(' expected after the name");
  if (!c.take(')')) {
    while (true) {
      Param p;
      bool modifier = true;
      // Modifiers may come in any order and may repeat. ByVal and Optional are read but leave no
      // mark on the parameter; only a default value sets hasDefault.
      while (modifier) {
        if (c.keyword("byref")) p.byRef = true;
        else if (c.keyword("byval")) {}
        else if (c.keyword("assigns")) p.assigns = true;
        else if (c.keyword("optional")) {}
        else modifier = false;
      }
      if (!c.ident(&p.name)) return fail("parameter name expected");
      bool arrayParam = false;
      // The array mark may follow the name instead of the type: "a() as Integer" gives the type
      // "integer()", just as "a as Integer()" does.
      if (c.peek('(')) {
        c.take('(');
        if (!c.take(')')) return fail("')' expected after '('");
        arrayParam = true;
      }
      if (!c.keyword("as")) return fail("'as' expected after parameter " + p.name);
      if (!c.type(&p.type)) return fail("type expected for parameter " + p.name);
      if (arrayParam) p.type += "()";
      if (c.take('=')) {
        p.hasDefault = true;
        p.defaultText = c.defaultText();
        if (p.defaultText.empty()) return fail("default value expected for parameter " + p.name);
      }
      if (p.byRef && p.assigns) return fail("parameter " + p.name + " is both ByRef and assigns");
      d.params.push_back(std::move(p));
      if (c.take(',')) continue;
      if (c.take(')')) break;
      return fail("',' or ')' expected");
    }
  }
  // Writing the bound as i + 1 avoids the wraparound that size() - 1 would give for an empty list.
  for (size_t i = 0; i + 1 < d.params.size(); ++i)
    if (d.params[i].assigns) return fail("only the last parameter can be assigns");
  // The result clause is optional; without it d.result keeps its initial value.
  if (!c.atEnd()) {
    if (!c.keyword("as")) return fail("unexpected text after the parameters");
    if (!c.type(&d.result)) return fail("result type expected");
    if (!c.atEnd()) return fail("unexpected text after the result type");
  }
  *out = std::move(d);
  return true;
}

}  // namespace hostsim
