// The module's XML conventions, on RapidXML.
//
// Reading: a text is parsed in place from a private copy with RapidXML's default
// options; a malformed text throws rapidxml::parse_error, whose what() names the
// fault ("expected <", "unexpected end of data", ...). Element X of a parent is its
// first child element named X (exact case); a missing element or attribute reads as "".
// RapidXML descends one stack frame per element level, so a document nested deeper
// than kMaxXmlDepth is refused before it is parsed.
//
// Writing: every answer is built as text through XmlAppendAttr/XmlAppendReal/
// XmlEscape, so values are always escaped and reals have six decimals. A real that
// is nan or inf is never written: XmlAppendReal throws NonFiniteFigure, and the
// request fails with the figure's name.
#ifndef IFHEDGE_INFRA_XML_DOC_H_
#define IFHEDGE_INFRA_XML_DOC_H_

#include <rapidxml/rapidxml.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using XmlNode = rapidxml::xml_node<char>;
using XmlAttr = rapidxml::xml_attribute<char>;

// Element levels a document may have; the root element is level 1.
inline constexpr int kMaxXmlDepth = 256;
// The parse_error description of a deeper document.
extern const char kXmlTooDeep[];

// Throws rapidxml::parse_error(kXmlTooDeep) when the NUL-terminated `text` holds an
// element below level kMaxXmlDepth, counted as RapidXML's default parse would
// descend. It stops, without a verdict, where that parse would fail anyway.
void CheckXmlDepth(const char* text);

// A parsed document together with the buffer its nodes point into. Not copyable:
// the nodes hold pointers into buffer_.
class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Replaces the content with the parse of `text`. Throws rapidxml::parse_error; the
  // document is then empty.
  void Parse(std::string_view text);

  // The first top-level element, or null.
  XmlNode* Root() const { return doc_.first_node(); }
  rapidxml::xml_document<char>& Doc() { return doc_; }
  const rapidxml::xml_document<char>& Doc() const { return doc_; }

 private:
  std::vector<char> buffer_;
  rapidxml::xml_document<char> doc_;
};

// First child element of `parent` named `name`, or null (also for a null parent).
XmlNode* XmlChild(const XmlNode* parent, const char* name);

// The element's text, "" for a null element or one without text.
std::string XmlText(const XmlNode* node);

// True when the element has the attribute (an empty value counts).
bool XmlHasAttr(const XmlNode* node, const char* name);

// The attribute's value, "" when the element is null or has no such attribute.
std::string XmlAttrText(const XmlNode* node, const char* name);

// Escapes the five markup characters; GBK bytes pass unchanged (their trail bytes
// never fall on a markup character).
std::string XmlEscape(std::string_view text);
void XmlAppendEscaped(std::string& out, std::string_view text);

// Appends " name='value'" with the value escaped.
void XmlAppendAttr(std::string& out, const char* name, std::string_view value);

// A figure of an answer that is nan or inf: the request fails instead of answering it.
class NonFiniteFigure : public std::runtime_error {
 public:
  explicit NonFiniteFigure(std::string figure);
  const std::string& figure() const { return figure_; }

 private:
  std::string figure_;
};

// Fixed notation with six decimals, as every real of an answer is written. Throws
// NonFiniteFigure (named `figure`) for nan and inf.
std::string XmlFormatReal(double value, const char* figure = "");

// Appends " name='value'" with the real in six decimals; NonFiniteFigure(name) for
// nan and inf.
void XmlAppendReal(std::string& out, const char* name, double value);

#endif  // IFHEDGE_INFRA_XML_DOC_H_
