#include "analysis/analysis_support.h"

#include "infra/kx_log.h"
#include "infra/last_error.h"
#include "marketdata/base_data_analysis.h"

CalendarScope::~CalendarScope() { CBaseDataAnalysis::GetInstance()->Clear(); }

std::string Answer(const char* root, const std::string& payload) {
  return std::string("<") + root + ">" + BuildErrorMsg() + payload + "</" + root + ">";
}

const XmlNode* RequestRoot(XmlDocument& doc, const char* inParam, const char* linePrefix) {
  doc.Parse(inParam);
  const XmlNode* root = doc.Root();
  if (root == nullptr) {
    SetLastErrorMsg(-1, "传入参数有误!");
    KX_ERROR("%s%s", linePrefix, inParam);
  }
  return root;
}

bool HasAll(const XmlNode* element, std::initializer_list<RequiredAttr> required,
            const char* inParam) {
  for (const RequiredAttr& attr : required) {
    if (XmlHasAttr(element, attr.name)) continue;
    SetLastErrorMsg(-1, attr.message);
    KX_ERROR("%s%s", attr.linePrefix, inParam);
    return false;
  }
  return true;
}

void SetLoaderFailure(int code, const std::string& message) {
  if (code == 100) {
    SetLastErrorMsg(100, "历史数据缺失");
  } else {
    SetLastErrorMsg(code, message);
  }
}
