#include "infra/xml_doc.h"

#include "infra/profile.h"

#include <cstdio>
#include <cstring>

void XmlDocument::Parse(std::string_view text) {
  ProfileTimer timer(Profile().xmlNanos);
  doc_.clear();
  buffer_.assign(text.begin(), text.end());
  buffer_.push_back('\0');
  try {
    doc_.parse<0>(buffer_.data());
  } catch (...) {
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

std::string XmlFormatReal(double value) {
  // %.6f of the largest double takes 316 characters.
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.6f", value);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}
