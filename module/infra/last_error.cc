/*
 * Keeps one process-wide code and text: a later failure overwrites an earlier one, and building
 * the element puts both back to normal, so a failure is reported once.
 */
#include "infra/last_error.h"

#include "infra/xml_doc.h"

namespace {

struct LastError {
  int32_t code = 0;
  std::string text = kNormalText;
};

LastError& Record() {
  static LastError* record = new LastError();  // never destroyed, as the module's other globals
  return *record;
}

}  // namespace

void SetLastErrorMsg(int32_t code, std::string_view text) {
  Record().code = code;
  Record().text.assign(text);
}

std::string BuildErrorMsg() {
  LastError& r = Record();
  std::string out = "<ErrorMsg code=\"";
  out += std::to_string(r.code);
  out += "\" msg=\"";
  XmlAppendEscaped(out, r.text);
  out += "\"/>";
  r.code = 0;
  r.text = kNormalText;
  return out;
}

int32_t GetLastErrorCode() { return Record().code; }
// The reference is to the live record: the next store or BuildErrorMsg changes the text a caller
// still holds.
const std::string& GetLastErrorText() { return Record().text; }
