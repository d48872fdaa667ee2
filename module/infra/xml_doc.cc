/*
 * Parses XML with RapidXML behind a depth check, and offers null-tolerant readers and escaping
 * writers. Parse copies the text into its own buffer, lets DepthScan walk it without recursion,
 * and only then starts the recursive parser, so that too deep a nesting ends in a parse_error and
 * not in an exhausted stack. The readers return copies, with empty text for a missing node or
 * attribute. The writers append to a caller's string and send every value through the same
 * escaping.
 */
#include "infra/xml_doc.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "infra/profile.h"

// The limit is spelled out in the text, so it has to change together with kMaxXmlDepth.
const char kXmlTooDeep[] = "元素嵌套超过256层";

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
// RapidXML's name tables: what may stand in an element name, and in an attribute name.
bool IsNodeNameChar(char c) { return !(IsBlank(c) || c == '/' || c == '>' || c == '?' || c == '\0'); }
bool IsAttrNameChar(char c) {
  return !(IsBlank(c) || c == '/' || c == '<' || c == '>' || c == '=' || c == '?' || c == '!' ||
           c == '\0');
}

// Follows RapidXML's default parse (parse<0>) through markup, keeping the element
// level instead of recursing. Every Skip* answers false where that parse throws, so
// the scan ends there: the parse never gets deeper than the scan has seen.
class DepthScan {
 public:
  explicit DepthScan(const char* text) : p_(text) {}

  void Run() {
    // Each byte is read only when the one before it matched, so a text shorter than the mark is
    // not read past its NUL.
    if (static_cast<unsigned char>(p_[0]) == 0xEF && static_cast<unsigned char>(p_[1]) == 0xBB &&
        static_cast<unsigned char>(p_[2]) == 0xBF) {
      p_ += 3;
    }
    for (;;) {
      while (IsBlank(*p_)) ++p_;
      if (*p_ == '\0') return;
      if (*p_ != '<') {
        if (level_ == 0) return;  // text outside the root: the parse fails here
        while (*p_ != '\0' && *p_ != '<') ++p_;
        continue;
      }
      if (p_[1] == '/') {
        // A closing tag at level 0 ends the scan, which keeps the level from going negative. The
        // name is not compared, so "</b>" closes "<a>" here as it does in the default parse.
        if (level_ == 0 || !SkipClosingTag()) return;
        --level_;
        continue;
      }
      ++p_;
      if (!SkipNode()) return;
    }
  }

 private:
  bool SkipPast(const char* terminator) {
    const char* found = std::strstr(p_, terminator);
    if (found == nullptr) return false;
    p_ = found + std::strlen(terminator);
    return true;
  }

  bool SkipClosingTag() {
    p_ += 2;
    while (IsNodeNameChar(*p_)) ++p_;
    while (IsBlank(*p_)) ++p_;
    if (*p_ != '>') return false;
    ++p_;
    return true;
  }

  // After "<!DOCTYPE ": to '>' outside of brackets.
  bool SkipDoctype() {
    // In "<!DOCTYPE a [<!ENTITY b 'c'>]>" the first '>' stands inside the brackets and must not
    // end the skip; the last one does.
    while (*p_ != '>') {
      if (*p_ == '\0') return false;
      if (*p_ == '[') {
        ++p_;
        // The step also runs after the bracket that brings depth to 0, so p_ ends up just past it.
        for (int depth = 1; depth > 0; ++p_) {
          if (*p_ == '\0') return false;
          if (*p_ == '[') ++depth;
          if (*p_ == ']') --depth;
        }
        continue;
      }
      ++p_;
    }
    ++p_;
    return true;
  }

  // After '<': a declaration, processing instruction, comment, CDATA section,
  // document type, other "<!" markup, or an element's start tag.
  bool SkipNode() {
    if (*p_ == '?') return SkipPast("?>");
    if (*p_ == '!') {
      if (std::strncmp(p_, "!--", 3) == 0) {
        p_ += 3;
        return SkipPast("-->");
      }
      if (std::strncmp(p_, "![CDATA[", 8) == 0) {
        p_ += 8;
        return SkipPast("]]>");
      }
      // Without a blank after the word this is other "<!" markup, which ends at the first '>'
      // whatever brackets it holds.
      if (std::strncmp(p_, "!DOCTYPE", 8) == 0 && IsBlank(p_[8])) {
        p_ += 9;
        return SkipDoctype();
      }
      ++p_;
      return SkipPast(">");
    }
    return SkipStartTag();
  }

  bool SkipStartTag() {
    const char* name = p_;
    while (IsNodeNameChar(*p_)) ++p_;
    if (p_ == name) return false;
    while (IsBlank(*p_)) ++p_;
    while (IsAttrNameChar(*p_)) {
      while (IsAttrNameChar(*p_)) ++p_;
      while (IsBlank(*p_)) ++p_;
      if (*p_ != '=') return false;
      ++p_;
      while (IsBlank(*p_)) ++p_;
      const char quote = *p_;
      if (quote != '\'' && quote != '"') return false;
      // Searches for the same quote that opened the value, so a '>' or the other quote inside it
      // does not end the tag.
      const char* close = std::strchr(p_ + 1, quote);
      if (close == nullptr) return false;
      p_ = close + 1;
      while (IsBlank(*p_)) ++p_;
    }
    // An element closed in its own tag has no content to descend into, so the level stays as it
    // is.
    if (*p_ == '/') {
      if (p_[1] != '>') return false;
      p_ += 2;
      return true;
    }
    if (*p_ != '>') return false;
    ++p_;
    // Only an open start tag raises the level, and the closing tag lowers it again: siblings do
    // not add up. The error's position points into the scanned text and is good only while that
    // text lives.
    if (++level_ > kMaxXmlDepth) throw rapidxml::parse_error(kXmlTooDeep, const_cast<char*>(p_));
    return true;
  }

  const char* p_;
  int level_ = 0;
};

}  // namespace

void CheckXmlDepth(const char* text) { DepthScan(text).Run(); }

NonFiniteFigure::NonFiniteFigure(std::string figure)
    : std::runtime_error("not a finite number: " + figure), figure_(std::move(figure)) {}

void XmlDocument::Parse(std::string_view text) {
  ProfileTimer timer(Profile().xmlNanos);
  // The old tree goes first, as its nodes point into the buffer that the next line overwrites.
  doc_.clear();
  // RapidXML parses in place: it needs a writable, NUL-terminated text, and the nodes' names and
  // values point into it, so the buffer must live as long as the tree.
  buffer_.assign(text.begin(), text.end());
  buffer_.push_back('\0');
  try {
    // Has to precede the parse, which recurses per level and also rewrites the buffer.
    CheckXmlDepth(buffer_.data());
    doc_.parse<0>(buffer_.data());
  } catch (...) {
    // Drops the nodes built before the failure, so a caller that catches the error finds an empty
    // document.
    doc_.clear();
    throw;
  }
}

XmlNode* XmlChild(const XmlNode* parent, const char* name) {
  return parent == nullptr ? nullptr : parent->first_node(name);
}

std::string XmlText(const XmlNode* node) {
  if (node == nullptr) return {};
  return std::string(node->value(), node->value_size());
}

bool XmlHasAttr(const XmlNode* node, const char* name) {
  return node != nullptr && node->first_attribute(name) != nullptr;
}

std::string XmlAttrText(const XmlNode* node, const char* name) {
  if (node == nullptr) return {};
  const XmlAttr* attr = node->first_attribute(name);
  return attr == nullptr ? std::string() : std::string(attr->value(), attr->value_size());
}

void XmlAppendEscaped(std::string& out, std::string_view text) {
  // Going byte by byte does not break GBK or UTF-8 text: the bytes replaced here are all below
  // 0x40, where neither has trailing bytes.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  XmlAppendEscaped(out, text);
  return out;
}

void XmlAppendAttr(std::string& out, const char* name, std::string_view value) {
  out += ' ';
  out += name;
  out += "='";
  XmlAppendEscaped(out, value);
  out += '\'';
}

std::string XmlFormatReal(double value, const char* figure) {
  // snprintf would write "inf" or "nan" as if it were a figure; the exception carries the figure's
  // name instead, or "" when none was given.
  if (!std::isfinite(value)) throw NonFiniteFigure(figure != nullptr ? figure : "");
  // %.6f of the largest double takes 316 characters.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.6f", value);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

void XmlAppendReal(std::string& out, const char* name, double value) {
  // The value is formatted before anything is appended, so a non-finite one throws and leaves out
  // unchanged.
  XmlAppendAttr(out, name, XmlFormatReal(value, name));
}
