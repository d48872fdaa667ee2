#include "infra/result_set.h"

#include <cstdlib>

#include "infra/str_util.h"
#include "infra/xml_doc.h"

int32_t FieldValue::AsInteger() const { return std::atoi(text_.c_str()); }
double FieldValue::AsReal() const { return std::atof(text_.c_str()); }

ResultSet::ResultSet() = default;
ResultSet::~ResultSet() = default;
ResultSet::ResultSet(ResultSet&&) noexcept = default;
ResultSet& ResultSet::operator=(ResultSet&&) noexcept = default;

void ResultSet::Parse(std::string_view answer) {
  cursor_ = 0;
  rowCount_ = 0;
  fields_.clear();
  cells_.clear();
  current_ = FieldValue();
  if (!doc_) doc_ = std::make_unique<XmlDocument>();

  doc_->Parse(answer);
  const XmlNode* root = doc_->Root();

  for (const XmlNode* f = XmlChild(XmlChild(root, "METADATA"), nullptr); f != nullptr;
       f = f->next_sibling()) {
    if (f->type() != rapidxml::node_element) continue;
    FieldDesc desc;
    desc.name = XmlAttrText(f, "attrname");
    desc.fieldType = std::atoi(XmlAttrText(f, "fieldtype").c_str());
    desc.width = std::atoi(XmlAttrText(f, "WIDTH").c_str());
    fields_.push_back(std::move(desc));
  }

  const std::size_t width = fields_.size();
  for (const XmlNode* r = XmlChild(XmlChild(root, "ROWDATA"), nullptr); r != nullptr;
       r = r->next_sibling()) {
    if (r->type() != rapidxml::node_element) continue;
    const std::size_t start = cells_.size();
    cells_.resize(start + width);
    std::size_t k = 0;
    for (const XmlAttr* a = r->first_attribute(); a != nullptr && k < width;
         a = a->next_attribute(), ++k) {
      cells_[start + k] = std::string_view(a->value(), a->value_size());
    }
    ++rowCount_;
  }
  cursor_ = 1;
}

int32_t ResultSet::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (EqualsUpperCased(fields_[i].name, name)) return static_cast<int32_t>(i);
  }
  return -1;
}

const FieldValue* ResultSet::FieldByIndex(int32_t index) {
  if (!OnRow() || index < 0 || static_cast<std::size_t>(index) >= fields_.size()) return nullptr;
  const std::size_t column = static_cast<std::size_t>(index);
  current_.desc_ = &fields_[column];
  current_.text_.assign(cells_[(cursor_ - 1) * fields_.size() + column]);
  return &current_;
}

const FieldValue* ResultSet::FieldByName(std::string_view name) {
  if (!OnRow()) return nullptr;
  return FieldByIndex(FindField(name));
}

std::string ResultSet::TextOf(std::string_view name) {
  const FieldValue* v = FieldByName(name);
  return v != nullptr ? v->AsString() : std::string();
}

int32_t ResultSet::IntOf(std::string_view name) {
  const FieldValue* v = FieldByName(name);
  return v != nullptr ? v->AsInteger() : 0;
}

double ResultSet::RealOf(std::string_view name) {
  const FieldValue* v = FieldByName(name);
  return v != nullptr ? v->AsReal() : 0.0;
}
